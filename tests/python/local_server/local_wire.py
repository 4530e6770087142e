"""Raw-socket client and result decoder for the local server's tests.

The decoder here is written from the wire layout, independently of the
server's encoder, so the tests check the bytes rather than restate code."""

from __future__ import annotations

import socket
import struct
from dataclasses import dataclass
from typing import List, Optional, Tuple

# A read that takes longer is a hang: far above the slowest honest one (the
# first bytes of a million rows come after several seconds on a busy machine).
IO_TIMEOUT = 60.0

ERROR, CHALLENGE, AUTH, AUTH_OK, QUERY, CANCEL, RESULT, PING, PONG = 1, 2, 3, 4, 11, 12, 13, 0xFFFE, 0xFFFF


def s(text: str) -> bytes:
    raw = text.encode()
    return struct.pack("<I", len(raw)) + raw


def header(opcode: int, tag: int, length: int, version: int = 1) -> bytes:
    return struct.pack("<HI", version, opcode) + tag.to_bytes(16, "little") + struct.pack("<I", length)


@dataclass
class Frame:
    version: int
    opcode: int
    tag: int
    body: bytes


@dataclass
class Part:
    code: int
    message: str
    columns: List[Tuple[str, int, bool]]
    rows: List[bytes]
    guid: str
    record: str
    exec_time: int


class Reader:
    def __init__(self, body: bytes):
        self.body = body
        self.pos = 0

    def take(self, n: int) -> bytes:
        assert self.pos + n <= len(self.body), "body ends early"
        out = self.body[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self) -> int:
        return self.take(1)[0]

    def u32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def u64(self) -> int:
        return struct.unpack("<Q", self.take(8))[0]

    def string(self) -> str:
        return self.take(self.u32()).decode()


def decode_result(body: bytes) -> List[Part]:
    r = Reader(body)
    parts = []
    for _ in range(r.u32()):
        code = r.u32()
        message = r.string()
        columns = [(r.string(), r.u32(), r.u8() != 0) for _ in range(r.u32())]
        rows = [r.take(r.u32()) for _ in range(r.u32())]
        parts.append(Part(code, message, columns, rows, r.string(), r.string(), r.u64()))
    assert r.pos == len(body), "result body has bytes after its parts"
    return parts


class RawClient:
    """A client speaking frames by hand; every read is bounded by IO_TIMEOUT."""

    def __init__(self, address: str, timeout: float = IO_TIMEOUT, receive_buffer: Optional[int] = None):
        host, port = address.rsplit(":", 1)
        if receive_buffer is None:
            self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        else:  # set before connecting, so the window is small from the start
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.sock.settimeout(timeout)
            self.sock.connect((host, int(port)))
        self.buf = b""
        self.next_tag = 100
        self.trailing = b""  # bytes a faulty server appends to every body

    def close(self) -> None:
        self.sock.close()

    def __enter__(self) -> "RawClient":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def tag(self) -> int:
        self.next_tag += 1
        return self.next_tag

    def send(self, opcode: int, tag: int, body: bytes = b"", version: int = 1) -> None:
        self.sock.sendall(header(opcode, tag, len(body), version) + body)

    def recv_exact(self, n: int) -> bytes:
        while len(self.buf) < n:
            data = self.sock.recv(max(65536, n - len(self.buf)))
            if not data:
                raise EOFError(f"connection closed with {len(self.buf)} of {n} bytes")
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_raw(self) -> Tuple[bytes, bytes]:
        head = self.recv_exact(26)
        (length,) = struct.unpack_from("<I", head, 22)
        return head, self.recv_exact(length)

    def read_frame(self) -> Frame:
        head, body = self.read_raw()
        if self.trailing:
            assert body.endswith(self.trailing)
            body = body[:-len(self.trailing)]
        version, opcode = struct.unpack_from("<HI", head)
        return Frame(version, opcode, int.from_bytes(head[6:22], "little"), body)

    def closed_by_server(self) -> bool:
        """True when the server closes without sending anything more."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def handshake(self, org: str = "org", user: str = "user", pwd: str = "pw",
                  method: str = "vorn-builtin") -> Tuple[int, Frame]:
        challenge = self.read_frame()
        assert (challenge.opcode, challenge.body) == (CHALLENGE, b"\x01")
        self.send(AUTH, challenge.tag, s(method) + s(org) + s(user) + s(pwd))
        return challenge.tag, self.read_frame()

    def login(self, **kw: str) -> "RawClient":
        tag, answer = self.handshake(**kw)
        assert (answer.opcode, answer.tag, answer.body) == (AUTH_OK, tag, b"\x01")
        return self

    def query(self, sql: str, guid: str, tag: Optional[int] = None) -> int:
        tag = self.tag() if tag is None else tag
        self.send(QUERY, tag, s(sql) + s(guid))
        return tag

    def cancel(self, guid: str, tag: Optional[int] = None) -> int:
        tag = self.tag() if tag is None else tag
        self.send(CANCEL, tag, s(guid))
        return tag

    def ping(self, tag: Optional[int] = None) -> int:
        tag = self.tag() if tag is None else tag
        self.send(PING, tag, b"\x01")
        return tag

    def next_result(self, max_frames: int = 50) -> Frame:
        """The next result frame, skipping pongs."""
        for _ in range(max_frames):
            f = self.read_frame()
            if f.opcode == RESULT:
                return f
        raise AssertionError("no result frame")

    def run(self, sql: str, guid: str = "00000000000000ff") -> List[Part]:
        tag = self.query(sql, guid)
        f = self.next_result()
        assert f.tag == tag
        return decode_result(f.body)


GUIDS = (f"{i:016x}" for i in range(1, 1 << 40))


def new_guid() -> str:
    return next(GUIDS)


