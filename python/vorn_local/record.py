"""What each connection received, decoded, for tests to assert on."""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional

from .protocol import OPCODE_NAMES


@dataclass(frozen=True)
class ReceivedFrame:
    connection: int  # id of the connection it arrived on
    opcode: int
    tag: int
    version: int
    body_length: int
    sql: Optional[str] = None  # Query
    guid: Optional[str] = None  # Query and Cancel
    method: Optional[str] = None  # Auth
    org: Optional[str] = None
    user: Optional[str] = None
    password: Optional[str] = None

    @property
    def name(self) -> str:
        return OPCODE_NAMES.get(self.opcode, str(self.opcode))


@dataclass
class ConnectionRecord:
    id: int
    peer: str
    challenge_tag: Optional[int] = None
    authenticated: bool = False
    closed: bool = False
    close_reason: str = ""
    held_results: int = 0  # results held back by the reorder fault
    frames: List[ReceivedFrame] = field(default_factory=list)


class Record:
    """All connections of one server, in the order they were accepted.

    Written by the server's loop thread, read by tests; every access goes
    through one condition so wait_for sees consistent snapshots."""

    def __init__(self) -> None:
        self._cond = threading.Condition()
        self._connections: List[ConnectionRecord] = []

    # -- server side --------------------------------------------------------
    def open(self, peer: str) -> ConnectionRecord:
        with self._cond:
            rec = ConnectionRecord(len(self._connections) + 1, peer)
            self._connections.append(rec)
            self._cond.notify_all()
            return rec

    def update(self, fn: Callable[[], None]) -> None:
        with self._cond:
            fn()
            self._cond.notify_all()

    # -- test side ------------------------------------------------------------
    @property
    def connections(self) -> List[ConnectionRecord]:
        with self._cond:
            return list(self._connections)

    def frames(self, opcode: Optional[int] = None, connection: Optional[int] = None) -> List[ReceivedFrame]:
        with self._cond:
            return [f for c in self._connections if connection is None or c.id == connection
                    for f in c.frames if opcode is None or f.opcode == opcode]

    def queries(self) -> List[ReceivedFrame]:
        from .protocol import QUERY
        return self.frames(QUERY)

    def cancels(self, guid: Optional[str] = None) -> List[ReceivedFrame]:
        from .protocol import CANCEL
        return [f for f in self.frames(CANCEL) if guid is None or f.guid == guid]

    def wait_for(self, predicate: Callable[["Record"], Any], timeout: float = 5.0) -> Any:
        """Waits until predicate(record) is truthy and returns its value;
        raises TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate(self)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"condition not met within {timeout} s")
                self._cond.wait(left)
