"""What the connections received, decoded, for tests to assert on.

The record is a ring: it keeps the last `capacity` frames and the last
`capacity` connections of one server, so a server that runs for hours does
not grow with its traffic. Capacity 0 keeps nothing. Passwords are never
kept."""

from __future__ import annotations

import threading
import time
from collections import deque
from dataclasses import dataclass, field
from typing import Any, Callable, Deque, Dict, List, Optional

from .protocol import CANCEL, OPCODE_NAMES, QUERY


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
    frames: List[ReceivedFrame] = field(default_factory=list)  # those still in the record's ring


class Record:
    """The last frames and connections of one server, oldest first.

    Written by the server's loop thread, read by tests; every access goes
    through one condition so wait_for sees consistent snapshots."""

    def __init__(self, capacity: int = 1000) -> None:
        if capacity < 0:
            raise ValueError(f"record capacity must be 0 or more, got {capacity}")
        self.capacity = capacity
        self._cond = threading.Condition()
        self._next_id = 1
        self._connections: Deque[ConnectionRecord] = deque(maxlen=capacity)
        self._frames: Deque[ReceivedFrame] = deque()
        self._by_id: Dict[int, ConnectionRecord] = {}

    # -- server side --------------------------------------------------------
    def open(self, peer: str) -> ConnectionRecord:
        with self._cond:
            rec = ConnectionRecord(self._next_id, peer)
            self._next_id += 1
            if self.capacity:
                if len(self._connections) == self.capacity:
                    self._by_id.pop(self._connections[0].id, None)
                self._connections.append(rec)
                self._by_id[rec.id] = rec
                self._cond.notify_all()
            return rec

    def add(self, frame: ReceivedFrame) -> None:
        if not self.capacity:
            return
        with self._cond:
            if len(self._frames) == self.capacity:
                oldest = self._frames.popleft()
                owner = self._by_id.get(oldest.connection)
                if owner is not None and owner.frames:
                    del owner.frames[0]  # a connection's oldest frame is the ring's oldest of it
            self._frames.append(frame)
            owner = self._by_id.get(frame.connection)
            if owner is not None:
                owner.frames.append(frame)
            self._cond.notify_all()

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
            return [f for f in self._frames
                    if (connection is None or f.connection == connection) and (opcode is None or f.opcode == opcode)]

    def queries(self) -> List[ReceivedFrame]:
        return self.frames(QUERY)

    def cancels(self, guid: Optional[str] = None) -> List[ReceivedFrame]:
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
