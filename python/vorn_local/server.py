"""The asyncio server: connections, handshake, dispatch, faults."""

from __future__ import annotations

import asyncio
import concurrent.futures
import dataclasses
import logging
import random
import re
import socket
import threading
from typing import Dict, Iterable, List, Optional, Set, Tuple, Union

from . import protocol as P
from .engine import Database, RunningQuery, error_body
from .faults import Faults
from .record import ConnectionRecord, ReceivedFrame, Record

log = logging.getLogger("vorn_local")

_GUID = re.compile(r"[0-9a-f]{16}")
Credentials = Tuple[str, str, str]


def parse_user(text: str) -> Credentials:
    """ORG:USER:PASSWORD, split at the first two colons."""
    parts = text.split(":", 2)
    if len(parts) != 3:
        raise ValueError(f"expected ORG:USER:PASSWORD, got {text!r}")
    return parts[0], parts[1], parts[2]


class _Closed(Exception):
    """The peer went away or the connection was dropped."""


class VornServer:
    """Serves the wire protocol on one listening socket; runs on one loop."""

    def __init__(self, host: str = "127.0.0.1", port: int = 31339, db: Optional[str] = None,
                 demo: bool = False, users: Optional[Iterable[Union[str, Credentials]]] = None,
                 faults: Optional[Faults] = None, workers: int = 64):
        self.host = host
        self.port = port
        self._db_path = db
        self._demo = demo
        self.users: Optional[Set[Credentials]] = None
        if users:
            self.users = {parse_user(u) if isinstance(u, str) else tuple(u) for u in users}  # type: ignore[misc]
        self.record = Record()
        self._faults_lock = threading.Lock()
        self._default_faults = faults or Faults()
        self._next_faults: List[Faults] = []
        self.running: Dict[str, RunningQuery] = {}
        self.connections: Dict[int, "Connection"] = {}
        self.db: Optional[Database] = None
        self._executor = concurrent.futures.ThreadPoolExecutor(workers, thread_name_prefix="vorn-sql")
        self._listener: Optional[socket.socket] = None
        self._accept_task: Optional[asyncio.Task] = None
        self._tasks: Set[asyncio.Task] = set()
        self.loop: Optional[asyncio.AbstractEventLoop] = None

    # -- faults ---------------------------------------------------------------
    def set_faults(self, faults: Faults, count: Optional[int] = None) -> None:
        """Faults for the next `count` connections, or all later ones."""
        with self._faults_lock:
            if count is None:
                self._default_faults = faults
                self._next_faults = []
            else:
                self._next_faults = [faults] * count

    def _take_faults(self) -> Faults:
        with self._faults_lock:
            f = self._next_faults.pop(0) if self._next_faults else self._default_faults
            return dataclasses.replace(f)

    # -- life cycle -------------------------------------------------------------
    async def start(self) -> None:
        self.loop = asyncio.get_running_loop()
        self.db = await self.loop.run_in_executor(self._executor, Database, self._db_path)
        if self._demo:
            from .demo import load
            await self.loop.run_in_executor(self._executor, load, self.db)
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        listener = socket.create_server((self.host, self.port), family=family, backlog=128)
        listener.setblocking(False)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._accept_task = self.loop.create_task(self._accept_loop())

    async def stop(self) -> None:
        if self._accept_task is not None:
            self._accept_task.cancel()
        if self._listener is not None:
            self._listener.close()
        for rq in list(self.running.values()):
            rq.cancel()
        for conn in list(self.connections.values()):
            conn.abort("server stopping")
        tasks = [t for t in self._tasks if not t.done()]
        for t in tasks:
            t.cancel()
        if tasks:
            await asyncio.wait(tasks, timeout=5)
        self._executor.shutdown(wait=False, cancel_futures=True)
        if self.db is not None:
            db = self.db
            self.db = None
            await asyncio.get_running_loop().run_in_executor(None, db.close)

    def drop_connections(self) -> None:
        for conn in list(self.connections.values()):
            conn.abort("dropped on request")

    def spawn(self, coro) -> asyncio.Task:  # type: ignore[no-untyped-def]
        assert self.loop is not None
        task = self.loop.create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    async def _accept_loop(self) -> None:
        assert self.loop is not None and self._listener is not None
        while True:
            try:
                sock, addr = await self.loop.sock_accept(self._listener)
            except asyncio.CancelledError:
                raise
            except OSError as err:
                log.warning("accept failed: %s", err)
                await asyncio.sleep(0.05)
                continue
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            peer = f"{addr[0]}:{addr[1]}"
            conn = Connection(self, sock, peer, self._take_faults())
            self.connections[conn.record.id] = conn
            self.spawn(conn.run())

    def run_sql(self, sql: str, guid: str, rq: RunningQuery) -> bytearray:
        buf = P.new_frame_buffer()
        db = self.db
        if db is None:
            raise RuntimeError("server stopped")
        db.run(sql, guid, rq, buf)
        return buf


class Connection:
    def __init__(self, server: VornServer, sock: socket.socket, peer: str, faults: Faults):
        self.server = server
        self.sock = sock
        self.peer = peer
        self.faults = faults
        self.record: ConnectionRecord = server.record.open(peer)
        self._rbuf = bytearray()
        self._wlock = asyncio.Lock()
        self._handshake_done = False
        self._held: List[bytearray] = []
        self._running: Set[RunningQuery] = set()
        self._closed = False
        self._aborted = ""
        self._tasks: Set[asyncio.Task] = set()

    def _spawn(self, coro) -> None:  # type: ignore[no-untyped-def]
        task = self.server.spawn(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    @property
    def loop(self) -> asyncio.AbstractEventLoop:
        assert self.server.loop is not None
        return self.server.loop

    # -- socket I/O ---------------------------------------------------------------
    async def _read_exactly(self, n: int) -> bytes:
        while len(self._rbuf) < n:
            try:
                data = await self.loop.sock_recv(self.sock, max(65536, min(n - len(self._rbuf), 1 << 20)))
            except OSError as err:
                raise _Closed(f"read failed: {err}") from None
            if not data:
                raise _Closed(self._aborted or "closed by the client")
            self._rbuf += data
        out = bytes(self._rbuf[:n])
        del self._rbuf[:n]
        return out

    async def _send(self, frame: Union[bytes, bytearray]) -> None:
        """Writes one whole frame, applying the connection's output faults."""
        f = self.faults
        if self._closed or (self._handshake_done and f.silent):
            return
        extra = f.trailing_bytes
        if extra:
            if isinstance(frame, bytes):
                frame = bytearray(frame)
            P.U32.pack_into(frame, 22, len(frame) - P.HEADER_SIZE + len(extra))
        async with self._wlock:
            if self._closed:
                return
            with memoryview(frame) as view:
                if self._handshake_done and f.cut_frame:
                    f.cut_frame = False
                    await self._sendall(view[:max(1, len(view) // 2)])
                    self.abort("frame cut off on request")
                    return
                await self._sendall(view)
                if extra:
                    await self._sendall(memoryview(extra))

    async def _sendall(self, view: memoryview) -> None:
        try:
            await self.loop.sock_sendall(self.sock, view)
        except OSError as err:
            self.abort(f"write failed: {err}")

    def abort(self, reason: str) -> None:
        """Ends the connection now; the reading side sees the end at once."""
        if self._closed:
            return
        self._closed = True
        self._aborted = reason
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- the connection's life ------------------------------------------------------
    async def run(self) -> None:
        reason = "closed by the client"
        level = logging.INFO
        try:
            await self._handshake()
            while True:
                msg = await self._read_frame(record=False)
                try:
                    self._dispatch(msg)
                finally:  # recorded once its effects (a registered GUID) are visible
                    self._record(msg)
        except _Closed as end:
            reason = str(end)
        except P.FrameError as err:
            reason = f"malformed frame: {err}"
            level = logging.WARNING
        except asyncio.CancelledError:
            reason = self._aborted or "server stopping"
        except Exception as err:  # a bug must not take the server down
            reason = f"internal error: {err!r}"
            log.exception("connection %s from %s failed", self.record.id, self.peer)
        finally:
            self._closed = True
            for rq in list(self._running):
                rq.cancel()
            # No send may still be waiting on the socket when it closes: its
            # descriptor number could already belong to a new connection.
            pending = [t for t in self._tasks if not t.done()]
            for t in pending:
                t.cancel()
            if pending:
                await asyncio.wait(pending, timeout=5)
            try:
                self.sock.close()
            except OSError:
                pass
            self.server.connections.pop(self.record.id, None)
            rec = self.record

            def mark() -> None:
                rec.closed = True
                rec.close_reason = reason

            self.server.record.update(mark)
            log.log(level, "connection %s from %s ended: %s", rec.id, self.peer, reason)

    async def _read_frame(self, record: bool = True) -> P.ClientMessage:
        raw = await self._read_exactly(P.HEADER_SIZE)
        version, opcode, tag, length = P.parse_header(raw)
        if opcode not in (P.AUTH, P.QUERY, P.CANCEL, P.PING):
            raise P.FrameError(f"invalid opcode: {opcode}")
        if length > P.MAX_CLIENT_BODY:
            raise P.FrameError(f"body of {length} bytes announced, more than any request needs")
        body = await self._read_exactly(length)
        msg = P.decode_client(version, opcode, tag, body)
        if record:
            self._record(msg)
        return msg

    def _record(self, msg: P.ClientMessage) -> None:
        frame = ReceivedFrame(self.record.id, msg.opcode, msg.tag, msg.version, msg.body_length, sql=msg.sql,
                              guid=msg.guid, method=msg.method, org=msg.org, user=msg.user,
                              password=msg.password)
        self.server.record.update(lambda: self.record.frames.append(frame))

    async def _handshake(self) -> None:
        f = self.faults
        if f.no_challenge:
            while True:  # read and ignore until the client gives up
                await self._read_exactly(1)
        if f.pong_before_challenge:
            await self._send(P.frame(P.PONG, random.getrandbits(64), b"\x01"))
        challenge = random.getrandbits(128)
        self.server.record.update(lambda: setattr(self.record, "challenge_tag", challenge))
        await self._send(P.frame(P.AUTH_CHALLENGE, challenge, b"\x01"))
        msg = await self._read_frame()
        if msg.opcode != P.AUTH:
            raise P.FrameError(f"{P.OPCODE_NAMES[msg.opcode]} before authentication")
        users = self.server.users
        ok = users is None or (msg.method == P.METHOD and (msg.org, msg.user, msg.password) in users)
        if f.refuse_auth or not ok:
            await self._send(P.frame(P.ERROR, challenge, b"\x00"))
            raise _Closed("credentials refused")
        reply_tag = (challenge + 1) % (1 << 128) if f.auth_wrong_tag else challenge
        await self._send(P.frame(P.AUTH_SUCCESS, reply_tag, b"\x01"))
        self.server.record.update(lambda: setattr(self.record, "authenticated", True))
        self._handshake_done = True
        if f.unknown_opcode is not None:
            await self._send(P.frame(f.unknown_opcode, 0, b"\x01"))

    def _dispatch(self, msg: P.ClientMessage) -> None:
        if msg.opcode == P.PING:
            if not self.faults.no_pong:
                self._spawn(self._pong(msg.tag))
        elif msg.opcode == P.QUERY:
            # Registered before anything else is read, so a Cancel right behind
            # the query always finds it.
            guid = msg.guid or ""
            running = self.server.running
            if not _GUID.fullmatch(guid) or guid in running:
                self._spawn(self._refuse_guid(msg))
            else:
                rq = RunningQuery(guid, self.record.id)
                running[guid] = rq
                self._running.add(rq)
                self._spawn(self._query(msg, rq))
        elif msg.opcode == P.CANCEL:
            target = self.server.running.get(msg.guid or "")
            found = target.cancel() if target is not None else False
            self._spawn(self._send(P.cancel_result(msg.tag, found)))
        else:
            raise P.FrameError(f"{P.OPCODE_NAMES[msg.opcode]} after authentication")

    async def _pong(self, tag: int) -> None:
        if self.faults.pong_delay > 0:
            await asyncio.sleep(self.faults.pong_delay)
        if not self.faults.no_pong:
            await self._send(P.frame(P.PONG, tag, b"\x01"))

    async def _refuse_guid(self, msg: P.ClientMessage) -> None:
        buf = error_body(P.CODE_INVALID_GUID, P.TEXT_INVALID_GUID, msg.guid or "")
        P.seal_frame(buf, P.RESULT, msg.tag)
        await self._answer(buf, msg.tag)

    async def _query(self, msg: P.ClientMessage, rq: RunningQuery) -> None:
        try:
            buf = await self.loop.run_in_executor(self.server._executor, self.server.run_sql,
                                                  msg.sql or "", rq.guid, rq)
        except Exception as err:  # the server is stopping under it
            log.debug("query %s not run: %r", rq.guid, err)
            return
        finally:
            if self.server.running.get(rq.guid) is rq:
                del self.server.running[rq.guid]
            self._running.discard(rq)
        P.seal_frame(buf, P.RESULT, msg.tag)
        await self._answer(buf, msg.tag)

    async def _answer(self, buf: bytearray, tag: int) -> None:
        f = self.faults
        if f.result_delay > 0:
            await asyncio.sleep(f.result_delay)
        if f.reorder > 1:
            self._held.append(buf)
            held = len(self._held) if len(self._held) < f.reorder else 0
            self.server.record.update(lambda: setattr(self.record, "held_results", held))
            if held:
                return
            batch, self._held = self._held, []
            for body in reversed(batch):
                await self._answer_one(body)
            return
        await self._answer_one(buf)

    async def _answer_one(self, buf: bytearray) -> None:
        f = self.faults
        tag = buf[6:22]
        if f.stray_tag is not None:
            buf[6:22] = P.tag_bytes(f.stray_tag)
            await self._send(buf)
            buf[6:22] = tag
        await self._send(buf)
        if f.duplicate_result:
            await self._send(buf)
