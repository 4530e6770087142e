"""One client connection: reading its frames, what it holds, and its end.

A connection holds the answers it has not yet written and the query texts
waiting for a worker. While they exceed the server's `max_unsent`, it reads
no further frame and starts no further statement, so a client that does not
read its answers costs only itself. Everything it holds is dropped when it
ends."""

from __future__ import annotations

import asyncio
import logging
import socket
from typing import TYPE_CHECKING, Any, Coroutine, Set

from . import memory
from . import protocol as P
from .answers import ResultDelivery
from .engine import RunningQuery
from .faults import Faults
from .outbox import Outbox
from .record import ConnectionRecord, ReceivedFrame

if TYPE_CHECKING:
    from .server import VornServer

# How long an ending connection may take to write what it still owes (the
# refusal of credentials, the answers to a stop).
FLUSH_SECONDS = 0.5


class Closed(Exception):
    """The connection ends; `flush` when what is queued should still go out."""

    def __init__(self, reason: str, flush: bool = False):
        super().__init__(reason)
        self.flush = flush


class Connection:
    def __init__(self, server: "VornServer", sock: socket.socket, peer: str, faults: Faults):
        assert server.loop is not None and server.scheduler is not None
        self.server = server
        self.loop = server.loop
        self.sock = sock
        self.peer = peer
        self.faults = faults
        self.record: ConnectionRecord = server.record.open(peer)
        self.id = self.record.id
        self.outbox = Outbox(sock, self.loop, lambda: self.faults, self.abort, self._written)
        self.results = ResultDelivery(self.outbox, lambda: self.faults, self.spawn, self._held_changed)
        self.jobs = server.scheduler.open_queue(self._may_start, self._check_room)
        self.queries: Set[RunningQuery] = set()  # GUIDs registered by this connection
        self.closed = False
        self._rbuf = bytearray()
        self._room = asyncio.Event()
        self._room.set()
        self._paused = False  # holding more than max_unsent: not read, no statement started
        self._aborted = ""
        self._tasks: Set[asyncio.Task[None]] = set()
        self._dropped = 0  # bytes of results dropped because the connection had ended

    def spawn(self, coro: Coroutine[Any, Any, None]) -> None:
        task = self.server.spawn(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    # -- what it holds ------------------------------------------------------------
    @property
    def held(self) -> int:
        return self.outbox.unsent + self.jobs.waiting_bytes

    def _may_start(self) -> bool:
        if self.closed:
            return False
        if self.outbox.unsent > self.server.max_unsent:
            self._pause()
            return False
        return True

    def _written(self) -> None:
        self._check_room()
        assert self.server.scheduler is not None
        self.server.scheduler.poke(self.jobs)

    def _check_room(self) -> None:
        if self.held <= self.server.max_unsent:
            self._room.set()
            if self._paused:
                self._paused = False
                self.server.log.debug("connection %s resumed", self.id)

    def _pause(self) -> None:
        if not self._paused:
            self._paused = True
            self.server.log.debug("connection %s paused: %d bytes of answers unsent, %d bytes of queries waiting",
                                  self.id, self.outbox.unsent, self.jobs.waiting_bytes)

    async def _wait_for_room(self) -> None:
        while self.held > self.server.max_unsent:
            if self.closed:  # not reading, it would not see the end
                raise Closed(self._aborted)
            self._pause()
            self._room.clear()
            await self._room.wait()

    def _held_changed(self, held: int) -> None:
        self.server.record.update(lambda: setattr(self.record, "held_results", held))

    def forget(self, rq: RunningQuery) -> None:
        """The query is answered or dropped: its GUID is free again."""
        if self.server.running.get(rq.guid) is rq:
            del self.server.running[rq.guid]
        self.queries.discard(rq)

    def result_dropped(self, size: int) -> None:
        self._dropped += size
        self._release_memory()

    # -- reading ------------------------------------------------------------------
    async def read_exactly(self, n: int) -> bytes:
        while len(self._rbuf) < n:
            try:
                data = await self.loop.sock_recv(self.sock, max(65536, min(n - len(self._rbuf), 1 << 20)))
            except OSError as err:
                raise Closed(f"read failed: {err}") from None
            if not data:
                raise Closed(self._aborted or "closed by the client")
            self._rbuf += data
        out = bytes(self._rbuf[:n])
        del self._rbuf[:n]
        return out

    async def read_frame(self) -> P.ClientMessage:
        raw = await self.read_exactly(P.HEADER_SIZE)
        version, opcode, tag, length = P.parse_header(raw)
        if opcode not in (P.AUTH, P.QUERY, P.CANCEL, P.PING):
            raise P.FrameError(f"invalid opcode: {opcode}")
        if length > P.MAX_CLIENT_BODY:
            raise P.FrameError(f"body of {length} bytes announced, more than any request needs")
        body = await self.read_exactly(length)
        return P.decode_client(version, opcode, tag, body)

    def remember(self, msg: P.ClientMessage) -> None:
        """Adds the frame to the server's record (never its password)."""
        if self.server.record.capacity:
            self.server.record.add(ReceivedFrame(self.id, msg.opcode, msg.tag, msg.version, msg.body_length,
                                                 sql=msg.sql, guid=msg.guid, method=msg.method, org=msg.org,
                                                 user=msg.user))

    # -- life ---------------------------------------------------------------------
    async def run(self) -> None:
        from .dispatch import dispatch
        from .handshake import handshake

        reason = "closed by the client"
        level = logging.INFO
        flush = False
        try:
            await handshake(self)
            while True:
                await self._wait_for_room()
                msg = await self.read_frame()
                try:
                    dispatch(self, msg)
                finally:  # recorded once its effects (a registered GUID) are visible
                    self.remember(msg)
        except Closed as end:
            reason, flush = str(end), end.flush
        except P.FrameError as err:
            reason = f"malformed frame: {err}"
            level = logging.WARNING
        except asyncio.CancelledError:
            reason = self._aborted or "server stopping"
        except Exception as err:  # a bug must not take the server down
            reason = f"internal error: {err!r}"
            self.server.log.exception("connection %s from %s failed", self.id, self.peer)
        finally:
            await self._end(reason, level, flush)

    def abort(self, reason: str) -> None:
        """Ends the connection now; the reading side sees the end at once."""
        if self.closed:
            return
        self.closed = True
        self._aborted = reason
        self._room.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    async def _end(self, reason: str, level: int, flush: bool) -> None:
        if flush and not self.closed:
            try:
                await asyncio.wait_for(self.outbox.drain(), FLUSH_SECONDS)
            except asyncio.TimeoutError:
                pass
        self.closed = True
        assert self.server.scheduler is not None
        for job in self.server.scheduler.forget(self.jobs):
            self.forget(job.key)
        for rq in list(self.queries):
            rq.cancel()  # a running one is forgotten when its worker returns
        # No write may still be waiting on the socket when it closes: its
        # descriptor number could already belong to a new connection.
        pending = [t for t in self._tasks if not t.done()]
        for t in pending:
            t.cancel()
        if pending:
            await asyncio.wait(pending, timeout=5)
        await self.outbox.close()
        try:
            self.sock.close()
        except OSError:
            pass
        self.server.connections.pop(self.id, None)
        rec = self.record

        def mark() -> None:
            rec.closed = True
            rec.close_reason = reason

        self.server.record.update(mark)
        self.server.log.log(level, "connection %s from %s ended: %s", self.id, self.peer, reason)
        self._release_memory()

    def _release_memory(self) -> None:
        """Once nothing of an ended connection is left, its memory goes back."""
        if self.closed and not self.jobs.running and max(self.outbox.peak, self._dropped) >= memory.TRIM_ABOVE:
            self.outbox.peak = self._dropped = 0
            memory.give_back()
