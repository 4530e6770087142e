"""Waiting for another connection's lock in short slices.

SQLite's busy wait does not look at interrupts, so a statement waiting for a
writer in another process would hold up a cancel or a stop for the whole
wait. Each attempt waits at most SLICE_SECONDS inside SQLite; between the
attempts the caller says whether to give up."""

from __future__ import annotations

import sqlite3
import time
from typing import Callable, TypeVar

T = TypeVar("T")

SLICE_SECONDS = 0.05
LOCK_WAIT_SECONDS = 30.0
# SQLITE_BUSY, SQLITE_BUSY_RECOVERY and SQLITE_BUSY_TIMEOUT. SQLITE_BUSY_SNAPSHOT
# is left out: its statement fails again however long it waits.
_WAITABLE = frozenset({5, 261, 773})


def is_busy(err: sqlite3.Error) -> bool:
    code = getattr(err, "sqlite_errorcode", None)  # Python 3.11 and later
    if code is not None:
        return code in _WAITABLE
    return str(err) == "database is locked"


def when_unlocked(step: Callable[[], T], give_up: Callable[[], bool], waiting: Callable[[], None]) -> T:
    """step() again while it finds the database locked, for at most
    LOCK_WAIT_SECONDS and until give_up() is true. waiting() is called once,
    when the first attempt finds the lock taken. step() must fail without
    effect when it meets the lock, as one SQLite statement does."""
    deadline = 0.0
    while True:
        try:
            return step()
        except sqlite3.OperationalError as err:
            if not is_busy(err) or give_up():
                raise
            now = time.monotonic()
            if not deadline:
                deadline = now + LOCK_WAIT_SECONDS
                waiting()
            elif now >= deadline:
                raise
