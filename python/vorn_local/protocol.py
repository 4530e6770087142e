"""Frames of the wire protocol, from the server's side."""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Optional, Tuple

HEADER = struct.Struct("<HI16sI")  # version, opcode, tag (u128 LE), body length
HEADER_SIZE = HEADER.size  # 26
U32 = struct.Struct("<I")
U64 = struct.Struct("<Q")

ERROR = 1
AUTH_CHALLENGE = 2
AUTH = 3
AUTH_SUCCESS = 4
QUERY = 11
CANCEL = 12
RESULT = 13
PING = 0xFFFE
PONG = 0xFFFF

OPCODE_NAMES = {
    ERROR: "error", AUTH_CHALLENGE: "auth_challenge", AUTH: "auth", AUTH_SUCCESS: "auth_success",
    QUERY: "query", CANCEL: "cancel", RESULT: "result", PING: "ping", PONG: "pong",
}

METHOD = "vorn-builtin"
MAX_U32 = 0xFFFFFFFF
# A query text is at most 1 MiB; its body adds two length prefixes and the GUID.
MAX_CLIENT_BODY = 1048576 + 1024

CODE_CANCELED = 1
CODE_INTERNAL = 2
CODE_INVALID_GUID = 2000
CODE_INVALID_ARGS = 3000
CODE_RESULT_OUT_OF_RANGE = 3001
CODE_SQLITE_EXECUTE = 2220
TEXT_INVALID_GUID = "GUID not valid or already in use"
TEXT_CANCELED = "Canceled"
TEXT_STOPPING = "server stopping"


class FrameError(Exception):
    """A client frame that cannot be decoded; the connection ends."""


def tag_bytes(tag: int) -> bytes:
    return (tag & ((1 << 128) - 1)).to_bytes(16, "little")


def header(opcode: int, tag: int, body_length: int, version: int = 1) -> bytes:
    if body_length > MAX_U32:
        raise OverflowError(f"size too big: {body_length}")
    return HEADER.pack(version, opcode, tag_bytes(tag), body_length)


def parse_header(raw: bytes) -> Tuple[int, int, int, int]:
    version, opcode, tag, length = HEADER.unpack(raw)
    return version, opcode, int.from_bytes(tag, "little"), length


def frame(opcode: int, tag: int, body: bytes = b"") -> bytes:
    return header(opcode, tag, len(body)) + body


def new_frame_buffer() -> bytearray:
    """A bytearray with room for the header; the body is appended after it."""
    return bytearray(HEADER_SIZE)


def seal_frame(buf: bytearray, opcode: int, tag: int) -> None:
    """Writes the header in front of a body built with new_frame_buffer."""
    length = len(buf) - HEADER_SIZE
    if length > MAX_U32:
        raise OverflowError(f"size too big: {length}")
    HEADER.pack_into(buf, 0, 1, opcode, tag_bytes(tag), length)


def put_str(buf: bytearray, text: str) -> None:
    raw = text.encode("utf-8", "surrogatepass")
    buf += U32.pack(len(raw))
    buf += raw


def cancel_result(tag: int, found: bool) -> bytes:
    return frame(RESULT, tag, b"\x01" if found else b"\x00")


@dataclass
class ClientMessage:
    opcode: int
    tag: int
    version: int = 1
    body_length: int = 0
    method: Optional[str] = None
    org: Optional[str] = None
    user: Optional[str] = None
    password: Optional[str] = None
    sql: Optional[str] = None
    guid: Optional[str] = None


class _Body:
    def __init__(self, raw: bytes):
        self.raw = raw
        self.pos = 0

    def string(self) -> str:
        if self.pos + 4 > len(self.raw):
            raise FrameError("string length runs past the body")
        (n,) = U32.unpack_from(self.raw, self.pos)
        start = self.pos + 4
        if start + n > len(self.raw):
            raise FrameError(f"string of {n} bytes runs past the body")
        self.pos = start + n
        try:
            return self.raw[start:self.pos].decode("utf-8")
        except UnicodeDecodeError:
            raise FrameError("invalid UTF8 bytes") from None


def decode_client(version: int, opcode: int, tag: int, body: bytes) -> ClientMessage:
    """Decodes a client body; bytes after the expected content are ignored."""
    msg = ClientMessage(opcode, tag, version, len(body))
    b = _Body(body)
    if opcode == AUTH:
        msg.method = b.string()
        msg.org = b.string()
        msg.user = b.string()
        msg.password = b.string()
    elif opcode == QUERY:
        msg.sql = b.string()
        msg.guid = b.string()
    elif opcode == CANCEL:
        msg.guid = b.string()
    elif opcode == PING:
        pass
    else:
        raise FrameError(f"invalid opcode: {opcode}")
    return msg
