"""Running the server in a background thread, for tests."""

from __future__ import annotations

import asyncio
import threading
from typing import Any, Callable, Iterable, List, Optional

from .credentials import UserSpec
from .faults import Faults
from .record import ConnectionRecord, ReceivedFrame, Record
from .server import DEFAULT_MAX_UNSENT, DEFAULT_PER_CONNECTION, DEFAULT_WORKERS, VornServer

DEFAULT_RECORD = 1000
DEFAULT_LOG_LINES = 1000


class LocalServer:
    """A server on its own thread and event loop.

        with LocalServer(demo=True, users=["org:user:pw"]) as srv:
            config = SessionConfig([srv.address], ...)

    port 0 (the default) takes an ephemeral port. It records the last
    `record` frames and connections it received (0: none) and keeps its last
    `log_lines` log lines; the other limits are those of VornServer."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0, db: Optional[str] = None,
                 demo: bool = False, users: Optional[Iterable[UserSpec]] = None,
                 faults: Optional[Faults] = None, start_timeout: float = 60.0, *,
                 record: int = DEFAULT_RECORD, log_lines: int = DEFAULT_LOG_LINES,
                 workers: int = DEFAULT_WORKERS, per_connection: int = DEFAULT_PER_CONNECTION,
                 max_unsent: int = DEFAULT_MAX_UNSENT):
        self._server = VornServer(host=host, port=port, db=db, demo=demo, users=users, faults=faults,
                                  workers=workers, per_connection=per_connection, max_unsent=max_unsent,
                                  record=record, log_lines=log_lines)
        self._start_timeout = start_timeout
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._thread: Optional[threading.Thread] = None
        self._ready = threading.Event()
        self._error: Optional[BaseException] = None

    # -- life cycle -------------------------------------------------------------
    def start(self) -> "LocalServer":
        if self._thread is not None:
            return self
        self._thread = threading.Thread(target=self._main, name="vorn-local", daemon=True)
        self._thread.start()
        if not self._ready.wait(self._start_timeout):
            raise TimeoutError("vorn_local did not start in time")
        if self._error is not None:
            self._thread.join(5)
            self._thread = None
            raise RuntimeError(f"vorn_local failed to start: {self._error}") from self._error
        return self

    def _main(self) -> None:
        loop = asyncio.new_event_loop()
        self._loop = loop
        try:
            loop.run_until_complete(self._server.start())
        except BaseException as err:  # reported to start()
            self._error = err
            self._ready.set()
            loop.run_until_complete(self._server.stop())
            loop.close()
            return
        self._ready.set()
        try:
            loop.run_forever()
        finally:
            loop.run_until_complete(self._server.stop())
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.close()

    def stop(self, timeout: float = 10.0) -> None:
        thread, loop = self._thread, self._loop
        if thread is None or loop is None:
            return
        self._thread = None
        if not loop.is_closed():
            loop.call_soon_threadsafe(loop.stop)
        thread.join(timeout)
        if thread.is_alive():
            raise TimeoutError("vorn_local did not stop in time")

    def __enter__(self) -> "LocalServer":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    # -- where it listens ---------------------------------------------------------
    @property
    def host(self) -> str:
        return self._server.host

    @property
    def port(self) -> int:
        return self._server.port

    @property
    def address(self) -> str:
        """HOST:PORT, ready for SessionConfig's host list."""
        return f"{self.host}:{self.port}"

    # -- faults -----------------------------------------------------------------------
    def set_faults(self, faults: Optional[Faults] = None, *, count: Optional[int] = None,
                   connection: Optional[int] = None, **fields: Any) -> None:
        """Faults from the next connection on (all later ones, or the next
        `count` ones), or, with connection=ID, for that live connection from
        now on.  Pass a Faults or its fields as keywords; each call replaces
        the faults it targets.  set_faults() with nothing clears them."""
        f = faults if faults is not None else Faults(**fields)
        if connection is not None:
            self._call(lambda: self._set_connection_faults(connection, f))
        else:
            self._server.set_faults(f, count)

    def _set_connection_faults(self, connection: int, faults: Faults) -> None:
        conn = self._server.connections.get(connection)
        if conn is None:
            raise KeyError(f"no open connection {connection}")
        conn.faults = faults

    def clear_faults(self) -> None:
        self._server.set_faults(Faults())

    def drop_connections(self) -> None:
        """Closes every open connection now; the server keeps listening."""
        self._call(self._server.drop_connections)

    def _call(self, fn: Callable[[], Any], timeout: float = 10.0) -> Any:
        loop = self._loop
        if loop is None or self._thread is None:
            raise RuntimeError("server not running")

        async def run() -> Any:
            return fn()

        return asyncio.run_coroutine_threadsafe(run(), loop).result(timeout)

    # -- data ---------------------------------------------------------------------------
    def execute(self, script: str) -> None:
        """Runs SQL statements directly on the server's database (set-up)."""
        db = self._server.db
        if db is None:
            raise RuntimeError("server not running")
        db.executescript(script)

    # -- what arrived -------------------------------------------------------------------
    @property
    def record(self) -> Record:
        return self._server.record

    @property
    def connections(self) -> List[ConnectionRecord]:
        return self._server.record.connections

    def frames(self, opcode: Optional[int] = None, connection: Optional[int] = None) -> List[ReceivedFrame]:
        return self._server.record.frames(opcode, connection)

    def wait_for(self, predicate: Callable[[Record], Any], timeout: float = 5.0) -> Any:
        """Waits until predicate(record) is truthy; returns its value or
        raises TimeoutError."""
        return self._server.record.wait_for(predicate, timeout)

    def log_lines(self, since: int = 0) -> List[str]:
        """The server's last log lines, those logged at or after `since`
        (a value of vorn_local.server_log.now()) when given."""
        return self._server.log.lines(since)
