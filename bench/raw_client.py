"""A minimal client written straight on sockets: the anchors of the benchmark.

It sends the frames the driver sends and reads the answers' frames without
decoding their bodies, which is the least any client has to do.
"""

from __future__ import annotations

import asyncio
import socket
import threading
from typing import Optional, Tuple, Union

from vorn_local import protocol as P

Buffer = Union[bytes, bytearray]
SMALL_BATCH = 16 << 10  # bytes of frames sent without a writer thread


def query_body(sql: str, guid: int = 1) -> bytes:
    raw = sql.encode()
    return P.U32.pack(len(raw)) + raw + P.U32.pack(16) + f"{guid:016x}".encode()


def query_frames(body: bytes, first_tag: int, count: int) -> bytes:
    """count query frames with consecutive tags, as one buffer."""
    pack = P.HEADER.pack
    n = len(body)
    return b"".join(pack(1, P.QUERY, tag.to_bytes(16, "little"), n) + body
                    for tag in range(first_tag, first_tag + count))


def _auth_frame(tag: bytes) -> bytes:
    buf = P.new_frame_buffer()
    for text in (P.METHOD, "bench", "bench", ""):
        P.put_str(buf, text)
    P.HEADER.pack_into(buf, 0, 1, P.AUTH, tag, len(buf) - P.HEADER_SIZE)
    return bytes(buf)


def _split(address: str) -> Tuple[str, int]:
    host, port = address.rsplit(":", 1)
    return host, int(port)


# -- blocking ---------------------------------------------------------------------


def recv_exact(sock: socket.socket, n: int) -> bytearray:
    buf = bytearray(n)
    view = memoryview(buf)
    got = 0
    while got < n:
        k = sock.recv_into(view[got:])
        if k == 0:
            raise ConnectionError("the server closed the connection")
        got += k
    return buf


def read_frame(sock: socket.socket) -> Tuple[int, bytes, bytearray]:
    """(opcode, tag, body) of the next frame."""
    _, opcode, tag, length = P.HEADER.unpack(recv_exact(sock, P.HEADER_SIZE))
    return opcode, tag, recv_exact(sock, length)


def connect(address: str, receive_buffer: Optional[int] = None) -> socket.socket:
    """A connection past the handshake; receive_buffer sets SO_RCVBUF before connecting."""
    sock = socket.socket()
    if receive_buffer is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(60)
    sock.connect(_split(address))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    opcode, tag, _ = read_frame(sock)
    assert opcode == P.AUTH_CHALLENGE, opcode
    sock.sendall(_auth_frame(tag))
    opcode, _, _ = read_frame(sock)
    assert opcode == P.AUTH_SUCCESS, opcode
    return sock


def whole_frames(buf: Buffer, end: int, most: int) -> Tuple[int, int]:
    """(count, size) of the whole frames at the start of buf[:end], at most `most` of them."""
    unpack = P.HEADER.unpack_from
    pos = count = 0
    while count < most and end - pos >= P.HEADER_SIZE:
        frame_end = pos + P.HEADER_SIZE + unpack(buf, pos)[3]
        if frame_end > end:
            break
        pos = frame_end
        count += 1
    return count, pos


def skip_frames(sock: socket.socket, count: int, chunk: int = 1 << 20) -> None:
    """Reads count whole frames with large reads, looking at nothing but their headers.

    Nothing may follow them yet: bytes read past them are dropped.
    """
    buf = bytearray(chunk)
    filled = 0
    while count:
        if filled == len(buf):  # a frame larger than the buffer
            buf.extend(bytes(len(buf)))
        k = sock.recv_into(memoryview(buf)[filled:])
        if k == 0:
            raise ConnectionError("the server closed the connection")
        filled += k
        done, size = whole_frames(buf, filled, count)
        count -= done
        if size:
            buf[: filled - size] = buf[size:filled]
            filled -= size


def pipeline(sock: socket.socket, frames: bytes, count: int) -> None:
    """Sends the frames and reads the count answers.

    A batch that the socket buffers hold whole is sent before reading; a larger one
    from a second thread, as both sides would wait for each other otherwise.
    """
    if len(frames) <= SMALL_BATCH:
        sock.sendall(frames)
        skip_frames(sock, count)
        return
    writer = threading.Thread(target=sock.sendall, args=(frames,))
    writer.start()
    skip_frames(sock, count)
    writer.join()


# -- asyncio ------------------------------------------------------------------------


async def async_read_frame(reader: asyncio.StreamReader) -> Tuple[int, bytes, bytes]:
    _, opcode, tag, length = P.HEADER.unpack(await reader.readexactly(P.HEADER_SIZE))
    return opcode, tag, await reader.readexactly(length)


async def async_connect(address: str) -> Tuple[asyncio.StreamReader, asyncio.StreamWriter]:
    reader, writer = await asyncio.open_connection(*_split(address), limit=1 << 20)
    opcode, tag, _ = await async_read_frame(reader)
    assert opcode == P.AUTH_CHALLENGE, opcode
    writer.write(_auth_frame(tag))
    opcode, _, _ = await async_read_frame(reader)
    assert opcode == P.AUTH_SUCCESS, opcode
    return reader, writer


async def async_skip_frames(reader: asyncio.StreamReader, count: int) -> None:
    """Reads count whole frames as they come, like skip_frames."""
    pending = b""
    while count:
        data = await reader.read(1 << 20)
        if not data:
            raise ConnectionError("the server closed the connection")
        pending = pending + data if pending else data
        done, size = whole_frames(pending, len(pending), count)
        count -= done
        pending = pending[size:]
