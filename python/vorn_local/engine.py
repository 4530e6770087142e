"""Runs query texts on SQLite and encodes their results as result bodies.

Storage: one database file in WAL mode (a private temporary file unless
--db names one).  WAL lets reads on different SQLite connections run at the
same time while one writer works; a shared-cache in-memory database would
serialize them on its table locks.  Each running query borrows a SQLite
connection from a pool, so a query text is its own unit of work: a
transaction it leaves open is rolled back when it ends.
"""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import sqlite3
import tempfile
import threading
import time
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, TypeVar

from . import protocol as P
from .coltypes import TYPES, ColumnType, ValueProblem, parse_type_name
from .lock_wait import LOCK_WAIT_SECONDS, SLICE_SECONDS, when_unlocked
from .rowcodec import RowEncoder, encoder_for, row_type_block
from .sqltext import select_shape, split_statements, trace_columns

_NAMED_TYPE = re.compile(r"^(.*) \[([^\[\]]*)\]$", re.DOTALL)
_EMPTY_ROW_TYPE = P.U32.pack(0)
MAX_SLEEP = 3600.0
ENCODE_BATCH = 4096
T = TypeVar("T")


class RunningQuery:
    """A query between its arrival and its result; the handle for Cancel
    and for a stop of the server."""

    def __init__(self, guid: str, connection_id: int):
        self.guid = guid
        self.connection_id = connection_id
        self._lock = threading.Lock()
        self._con: Optional[sqlite3.Connection] = None
        # (code, text) of the error part that ends the query early.
        self.ending: Optional[Tuple[int, str]] = None
        self.finished = False
        self.wake = threading.Event()

    @property
    def cancelled(self) -> bool:
        return self.ending is not None

    def attach(self, con: Optional[sqlite3.Connection]) -> None:
        with self._lock:
            self._con = con

    def finish(self) -> None:
        with self._lock:
            self.finished = True
            self._con = None

    def cancel(self) -> bool:
        """True when the query was still to be answered."""
        return self.end(P.CODE_CANCELED, P.TEXT_CANCELED)

    def end(self, code: int, text: str) -> bool:
        """Ends the query with this error part; the first reason given wins."""
        with self._lock:
            if self.finished:
                return False
            if self.ending is None:
                self.ending = (code, text)
            self.wake.set()
            if self._con is not None:
                self._con.interrupt()
            return True


class _Pooled:
    def __init__(self, con: sqlite3.Connection):
        self.con = con
        self.current: Optional[RunningQuery] = None
        # (code, text) set by vorn_error(): the statement's error part.
        self.raised: Optional[Tuple[int, str]] = None


class Database:
    def __init__(self, path: Optional[str] = None, lock_waiting: Callable[[str], None] = lambda guid: None):
        self._lock_waiting = lock_waiting  # told the GUID of a query that starts waiting for a lock
        self.stopping = False
        self._tmpdir: Optional[str] = None
        if path is None or path == ":memory:" or path == "":
            base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
            self._tmpdir = tempfile.mkdtemp(prefix="vorn_local_", dir=base)
            path = os.path.join(self._tmpdir, "db.sqlite")
        self.path = path
        self._pool: List[_Pooled] = []
        self._all: List[_Pooled] = []
        self._lock = threading.Lock()
        self._closed = False
        first = self._open()
        self.when_unlocked(lambda: first.con.execute("PRAGMA journal_mode=WAL"))
        self._release(first)

    def _open(self) -> _Pooled:
        con = sqlite3.connect(self.path, timeout=SLICE_SECONDS, isolation_level=None, check_same_thread=False)
        if self._tmpdir is not None:
            con.execute("PRAGMA synchronous=OFF")
        pooled = _Pooled(con)

        def vorn_sleep(seconds: Any) -> int:
            # Waits like a slow statement; a cancel ends the wait at once.
            rq = pooled.current
            try:
                secs = min(max(float(seconds), 0.0), MAX_SLEEP)
            except (TypeError, ValueError):
                secs = 0.0
            if rq is None:
                time.sleep(secs)
            elif rq.wake.wait(secs):
                raise sqlite3.OperationalError("interrupted")
            return 0

        con.create_function("vorn_sleep", 1, vorn_sleep)

        def vorn_error(code: Any, text: Any) -> int:
            # Fails the statement with this server error code and text, so that
            # clients can test their handling of every error a server reports.
            try:
                wire_code = int(code) & P.MAX_U32
            except (TypeError, ValueError):
                wire_code = 0
            if wire_code == 0:
                pooled.raised = (P.CODE_INVALID_ARGS, f"vorn_error: {code!r} is not an error code")
            else:
                pooled.raised = (wire_code, "" if text is None else str(text))
            raise sqlite3.OperationalError("vorn_error")

        con.create_function("vorn_error", 2, vorn_error)

        def should_abort() -> int:
            # interrupt() only reaches a statement that is already running; a
            # cancel or a stop that lands just before a statement starts would
            # be lost, so the statement also checks the flags as it runs.
            rq = pooled.current
            return 1 if self.stopping or (rq is not None and rq.cancelled) else 0

        con.set_progress_handler(should_abort, 10_000)
        with self._lock:
            self._all.append(pooled)
        return pooled

    @contextlib.contextmanager
    def connection(self) -> Iterator[sqlite3.Connection]:
        """A pooled SQLite connection for the server's own work (set-up)."""
        pooled = self._acquire()
        try:
            yield pooled.con
        finally:
            self._release(pooled)

    def _acquire(self) -> _Pooled:
        with self._lock:
            if self._closed:
                raise sqlite3.ProgrammingError("database closed")
            if self._pool:
                return self._pool.pop()
        return self._open()

    def _release(self, pooled: _Pooled) -> None:
        pooled.current = None
        with self._lock:
            if not self._closed:
                self._pool.append(pooled)
                return
        pooled.con.close()  # the database closed while this one was busy

    def executescript(self, script: str) -> None:
        """Set-up SQL: waits for other writers as long as SQLite's usual wait."""
        pooled = self._acquire()
        con = pooled.con
        try:
            con.execute(f"PRAGMA busy_timeout = {int(LOCK_WAIT_SECONDS * 1000)}")
            try:
                con.executescript(script)
            finally:
                con.execute(f"PRAGMA busy_timeout = {int(SLICE_SECONDS * 1000)}")
        finally:
            self._release(pooled)

    def when_unlocked(self, step: Callable[[], T], rq: Optional[RunningQuery] = None) -> T:
        """step() once no other connection holds the lock it needs; gives up
        at once when the query ends or the server stops."""
        guid = rq.guid if rq is not None else ""
        return when_unlocked(step, lambda: self.stopping or (rq is not None and rq.cancelled),
                             lambda: self._lock_waiting(guid))

    def stop(self) -> None:
        """No statement runs to its end from now on: running ones are
        interrupted, lock waits given up, new ones fail at their start."""
        self.stopping = True
        with self._lock:
            busy = [p for p in self._all if p not in self._pool]
        for pooled in busy:
            pooled.con.interrupt()

    def close(self) -> None:
        """Closes idle connections now and busy ones when their query ends."""
        self.stopping = True
        with self._lock:
            self._closed = True
            idle, self._pool = self._pool, []
            busy = [p for p in self._all if p not in idle]
            self._all = []
        for pooled in busy:
            pooled.con.interrupt()
        for pooled in idle:
            try:
                pooled.con.close()
            except sqlite3.Error:
                pass
        if self._tmpdir is not None:
            shutil.rmtree(self._tmpdir, ignore_errors=True)

    # -- running a query text -------------------------------------------------

    def run(self, sql: str, guid: str, rq: RunningQuery, buf: bytearray) -> None:
        """Appends the query result body (part count and parts) to buf."""
        count_at = len(buf)
        buf += P.U32.pack(0)
        parts = 0
        pooled = self._acquire()
        pooled.current = rq
        rq.attach(pooled.con)
        try:
            for stmt in split_statements(sql):
                if self.stopping:
                    rq.end(P.CODE_INTERNAL, P.TEXT_STOPPING)
                if rq.ending is not None:
                    _error_part(buf, *rq.ending, guid, 0)
                    parts += 1
                    break
                start = len(buf)
                t0 = time.perf_counter_ns()
                pooled.raised = None
                try:
                    self._statement(pooled.con, stmt, rq, buf, t0)
                    if rq.ending is not None:
                        raise sqlite3.OperationalError("interrupted")
                except sqlite3.Error as err:
                    del buf[start:]
                    micros = (time.perf_counter_ns() - t0) // 1000
                    parts += 1
                    if self.stopping:
                        rq.end(P.CODE_INTERNAL, P.TEXT_STOPPING)
                    if rq.ending is not None:
                        _error_part(buf, *rq.ending, guid, micros)
                        break
                    code, text = pooled.raised or (P.CODE_SQLITE_EXECUTE, str(err))
                    _error_part(buf, code, text, guid, micros)
                    continue
                except ValueProblem as err:
                    del buf[start:]
                    _error_part(buf, P.CODE_INVALID_ARGS, str(err), guid,
                                (time.perf_counter_ns() - t0) // 1000)
                except MemoryError:
                    del buf[start:]
                    _error_part(buf, P.CODE_RESULT_OUT_OF_RANGE, "result too large", guid, 0)
                if len(buf) - P.HEADER_SIZE > P.MAX_U32:
                    del buf[start:]
                    _error_part(buf, P.CODE_RESULT_OUT_OF_RANGE,
                                "result too large for one frame", guid, 0)
                parts += 1
        finally:
            rq.finish()
            con = pooled.con
            try:
                if con.in_transaction:
                    con.rollback()
            except sqlite3.Error:
                pass
            self._release(pooled)
        P.U32.pack_into(buf, count_at, parts)

    def _statement(self, con: sqlite3.Connection, stmt: str, rq: RunningQuery, buf: bytearray, t0: int) -> None:
        guid = rq.guid
        cur = self.when_unlocked(lambda: con.execute(stmt), rq)
        try:
            desc = cur.description
            if desc is None:
                _rows_header(buf, [])
                buf += P.U32.pack(0)
                _trailer(buf, guid, "result", (time.perf_counter_ns() - t0) // 1000)
                return
            shape = select_shape(stmt)
            names = [d[0] for d in desc]
            columns: List[Optional[Tuple[str, ColumnType, bool]]] = []
            traced: Optional[List[Optional[str]]] = None
            for j, raw in enumerate(names):
                m = _NAMED_TYPE.match(raw)
                if m:
                    t, nullable = parse_type_name(m.group(2))
                    if t is None:
                        raise ValueProblem(f"unknown column type {m.group(2)!r} for column {m.group(1)!r}")
                    columns.append((m.group(1), t, nullable))
                    continue
                if traced is None:
                    traced = trace_columns(con, shape, len(names))
                decl = traced[j]
                t, nullable = parse_type_name(decl) if decl else (None, False)
                columns.append((raw, t, nullable) if t is not None else None)
            rows: Any = cur
            if any(c is None for c in columns):
                rows = cur.fetchall()
            cols = [c if c is not None else _infer(names[j], rows, j) for j, c in enumerate(columns)]
            enc = encoder_for(cols)
            _rows_header(buf, cols)
            count_at = len(buf)
            buf += P.U32.pack(0)
            count = self._encode_fetched(enc, rows, buf, rq) if isinstance(rows, list) else enc.encode(rows, buf)
            P.U32.pack_into(buf, count_at, count)
            _trailer(buf, guid, shape.record, (time.perf_counter_ns() - t0) // 1000)
        finally:
            cur.close()


    def _encode_fetched(self, enc: RowEncoder, rows: List[Any], buf: bytearray, rq: RunningQuery) -> int:
        """Encodes fetched rows a batch at a time: each batch's row objects,
        several times the size of their encoding, are dropped once encoded,
        and a cancel or a stop ends the work between batches (no SQLite call
        runs here for an interrupt to reach)."""
        count = 0
        while rows:
            if rq.ending is not None or self.stopping:
                raise sqlite3.OperationalError("interrupted")
            batch = rows[:ENCODE_BATCH]
            del rows[:ENCODE_BATCH]
            count += enc.encode(batch, buf)
        return count


def _infer(name: str, rows: Sequence[Sequence[Any]], j: int) -> Tuple[str, ColumnType, bool]:
    kinds = {type(r[j]) for r in rows}
    nullable = type(None) in kinds
    kinds.discard(type(None))
    if not kinds or kinds == {str}:
        return name, TYPES["text"], nullable or not kinds
    if kinds == {int}:
        return name, TYPES["i64"], nullable
    if kinds <= {int, float}:
        return name, TYPES["f64"], nullable
    if kinds == {bytes}:
        return name, TYPES["blob"], nullable
    seen = " and ".join(sorted({int: "integer", float: "real", str: "text", bytes: "blob"}[k] for k in kinds))
    raise ValueProblem(
        f"column {name!r} mixes {seen} values; declare its type, for example {name + ' [text]'!r}")


def _rows_header(buf: bytearray, columns: List[Tuple[str, ColumnType, bool]]) -> None:
    buf += P.U32.pack(0)  # code
    buf += P.U32.pack(0)  # empty message
    buf += row_type_block(columns) if columns else _EMPTY_ROW_TYPE


def _trailer(buf: bytearray, guid: str, record: str, micros: int) -> None:
    P.put_str(buf, guid)
    P.put_str(buf, record)
    buf += P.U64.pack(max(0, micros))


def _error_part(buf: bytearray, code: int, text: str, guid: str, micros: int) -> None:
    buf += P.U32.pack(code)
    P.put_str(buf, text)
    buf += _EMPTY_ROW_TYPE
    buf += P.U32.pack(0)
    _trailer(buf, guid, "result", micros)


def error_body(code: int, text: str, guid: str) -> bytearray:
    """A whole result body holding one error part, for answers given
    without running anything (a bad GUID)."""
    buf = P.new_frame_buffer()
    buf += P.U32.pack(1)
    _error_part(buf, code, text, guid, 0)
    return buf
