"""Misbehaviour on cue, for testing clients against a broken server."""

from __future__ import annotations

from dataclasses import dataclass, fields
from typing import Optional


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
    def names(cls) -> list:
        return [f.name for f in fields(cls)]
