"""Writes seed inputs for the frame decoder fuzzer: the raw bytes a local
server sends for a handshake, a ping and a few typed results."""

import socket
import struct
import sys
from pathlib import Path

from vorn_local import LocalServer

HEADER = struct.Struct("<HI16sI")


def frame(opcode: int, tag: int, body: bytes) -> bytes:
    return HEADER.pack(1, opcode, tag.to_bytes(16, "little"), len(body)) + body


def string(text: str) -> bytes:
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def read_frame(sock: socket.socket) -> bytes:
    def exactly(n: int) -> bytes:
        out = b""
        while len(out) < n:
            chunk = sock.recv(n - len(out))
            if not chunk:
                raise EOFError("server closed the connection")
            out += chunk
        return out

    header = exactly(HEADER.size)
    return header + exactly(HEADER.unpack(header)[3])


QUERIES = [
    "SELECT * FROM all_types",
    "SELECT * FROM all_types_null",
    "SELECT * FROM people",
    "SELECT 1; SELECT no_such_column; CREATE TABLE t (a i64)",
]


def main(out_dir: str) -> None:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    with LocalServer(demo=True) as srv, socket.create_connection((srv.host, srv.port), timeout=10) as sock:
        challenge = read_frame(sock)
        tag = int.from_bytes(challenge[6:22], "little")
        sock.sendall(frame(3, tag, string("vorn-builtin") + string("o") + string("u") + string("p")))
        seeds = [challenge + read_frame(sock)]
        sock.sendall(frame(0xFFFE, 1, b"\x01"))
        seeds.append(read_frame(sock))
        for i, sql in enumerate(QUERIES, start=2):
            sock.sendall(frame(11, i, string(sql) + string(f"{i:016x}")))
            seeds.append(read_frame(sock))
    for i, seed in enumerate(seeds):
        (out / f"seed-{i}").write_bytes(b"\x00" + seed)  # first byte: split position


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus")
