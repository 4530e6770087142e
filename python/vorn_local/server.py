"""The server: its settings, its listening socket and what its connections share."""

from __future__ import annotations

import asyncio
import socket
from typing import Any, Coroutine, Dict, Iterable, Optional, Set

from . import protocol as P
from .connection import Connection
from .credentials import Credentials, UserSpec, parse_user, user_set
from .engine import Database, RunningQuery
from .faults import FaultPlan, Faults
from .record import Record
from .scheduler import FairScheduler
from .server_log import ServerLog
from .workers import WorkerThreads

__all__ = ["VornServer", "Credentials", "parse_user"]

DEFAULT_PORT = 31339
DEFAULT_WORKERS = 64
DEFAULT_PER_CONNECTION = 4
DEFAULT_MAX_UNSENT = 64 << 20


class VornServer:
    """Serves the wire protocol on one listening socket; runs on one loop.

    workers: statements that run at once in all (a connection's first
    statement runs even beyond it); per_connection: statements one
    connection runs at once; max_unsent: bytes of answers and waiting query
    texts past which a connection is not read; record: frames and
    connections kept for tests (0: none); log_lines: log lines kept with the
    server (0: none)."""

    def __init__(self, host: str = "127.0.0.1", port: int = DEFAULT_PORT, db: Optional[str] = None,
                 demo: bool = False, users: Optional[Iterable[UserSpec]] = None,
                 faults: Optional[Faults] = None, workers: int = DEFAULT_WORKERS,
                 per_connection: int = DEFAULT_PER_CONNECTION, max_unsent: int = DEFAULT_MAX_UNSENT,
                 record: int = 0, log_lines: int = 0):
        if max_unsent < 0:
            raise ValueError(f"max_unsent must be 0 or more, got {max_unsent}")
        self.host = host
        self.port = port
        self._db_path = db
        self._demo = demo
        self.users = user_set(users)
        self.max_unsent = max_unsent
        self._workers_limit = workers
        self._per_connection = per_connection
        FairScheduler.check_limits(workers, per_connection)
        self.record = Record(record)
        self.log = ServerLog(log_lines)
        self.faults = FaultPlan(faults)
        self.running: Dict[str, RunningQuery] = {}  # registered GUIDs of every connection
        self.connections: Dict[int, Connection] = {}
        self.db: Optional[Database] = None
        self.workers = WorkerThreads()
        self.scheduler: Optional[FairScheduler] = None
        self.loop: Optional[asyncio.AbstractEventLoop] = None
        self.stopping = False
        self._listener: Optional[socket.socket] = None
        self._accept_task: Optional[asyncio.Task[None]] = None
        self._tasks: Set[asyncio.Task[None]] = set()

    def set_faults(self, faults: Faults, count: Optional[int] = None) -> None:
        """Faults for the next `count` connections, or all later ones."""
        self.faults.set(faults, count)

    # -- life cycle -------------------------------------------------------------
    async def start(self) -> None:
        self.loop = asyncio.get_running_loop()
        self.scheduler = FairScheduler(self.workers, self._workers_limit, self._per_connection)
        path = self._db_path
        db = await self.workers.run(lambda: Database(path, self._lock_waiting))
        self.db = db
        if self._demo:
            from .demo import load
            await self.workers.run(lambda: load(db))
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        listener = socket.create_server((self.host, self.port), family=family, backlog=128)
        listener.setblocking(False)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._accept_task = self.loop.create_task(self._accept_loop())

    async def stop(self) -> None:
        from .shutdown import shut_down
        await shut_down(self)

    def close_listener(self) -> None:
        if self._accept_task is not None:
            self._accept_task.cancel()
        if self._listener is not None:
            self._listener.close()

    def drop_connections(self) -> None:
        for conn in list(self.connections.values()):
            conn.abort("dropped on request")

    def spawn(self, coro: Coroutine[Any, Any, None]) -> "asyncio.Task[None]":
        assert self.loop is not None
        task = self.loop.create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    async def wait_tasks(self, timeout: float) -> None:
        tasks = [t for t in self._tasks if not t.done()]
        if tasks:
            await asyncio.wait(tasks, timeout=timeout)

    async def _accept_loop(self) -> None:
        assert self.loop is not None and self._listener is not None
        while True:
            try:
                sock, addr = await self.loop.sock_accept(self._listener)
            except asyncio.CancelledError:
                raise
            except OSError as err:
                self.log.warning("accept failed: %s", err)
                await asyncio.sleep(0.05)
                continue
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Connection(self, sock, f"{addr[0]}:{addr[1]}", self.faults.take())
            self.connections[conn.id] = conn
            self.spawn(conn.run())

    # -- on worker threads ----------------------------------------------------------
    def run_sql(self, sql: str, guid: str, rq: RunningQuery) -> bytearray:
        buf = P.new_frame_buffer()
        db = self.db
        if db is None:
            raise RuntimeError(P.TEXT_STOPPING)
        db.run(sql, guid, rq, buf)
        return buf

    def _lock_waiting(self, guid: str) -> None:
        self.log.debug("query %s waits for a lock held by another connection", guid or "(set-up)")
