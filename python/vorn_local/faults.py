"""Misbehaviour on cue, for testing clients against a broken server."""

from __future__ import annotations

import dataclasses
import threading
from dataclasses import dataclass, fields
from typing import List, Optional


@dataclass
class Faults:
    """What a connection does wrong.  The default value does nothing wrong."""

    refuse_auth: bool = False  # answer the credentials with an error message, then close
    no_challenge: bool = False  # accept TCP and never send the challenge
    pong_before_challenge: bool = False  # a pong comes first, then the challenge
    auth_wrong_tag: bool = False  # auth success under another tag than the challenge's
    no_pong: bool = False  # pings go unanswered (everything else is answered)
    silent: bool = False  # after the handshake nothing at all is sent
    result_delay: float = 0.0  # seconds to wait before sending each query result
    pong_delay: float = 0.0  # seconds to wait before sending each pong
    reorder: int = 0  # hold query results until this many are ready, then send them newest first
    stray_tag: Optional[int] = None  # each result is first sent once more under this tag
    duplicate_result: bool = False  # each query result is sent twice
    trailing_bytes: bytes = b""  # appended to the body of every frame sent
    unknown_opcode: Optional[int] = None  # a frame with this opcode right after the auth success
    cut_frame: bool = False  # the first frame after the handshake is cut off halfway, then the close

    @classmethod
    def names(cls) -> List[str]:
        return [f.name for f in fields(cls)]


class FaultPlan:
    """Which faults each new connection gets: those of the next `count`
    connections first, then the default ones. Set from any thread."""

    def __init__(self, default: Optional[Faults] = None) -> None:
        self._lock = threading.Lock()
        self._default = default or Faults()
        self._next: List[Faults] = []

    def set(self, faults: Faults, count: Optional[int] = None) -> None:
        """Faults for the next `count` connections, or all later ones."""
        with self._lock:
            if count is None:
                self._default = faults
                self._next = []
            else:
                self._next = [faults] * count

    def take(self) -> Faults:
        """A copy for one new connection, which may change it (cut_frame)."""
        with self._lock:
            f = self._next.pop(0) if self._next else self._default
            return dataclasses.replace(f)
