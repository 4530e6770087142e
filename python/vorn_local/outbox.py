"""A connection's frames on their way out.

One task writes them in order. The bytes not yet written are counted, so the
connection can stop reading while its peer does not take what it is sent.
The faults that change the bytes on the wire apply here: trailing bytes to
every frame, silence and a cut frame once the handshake is done."""

from __future__ import annotations

import asyncio
import socket
from collections import deque
from typing import Callable, Deque, List, Optional, Union

from . import protocol as P
from .faults import Faults

Chunk = Union[bytes, bytearray, memoryview]
_CUT = memoryview(b"")  # marks the end of a frame cut off on request


class Outbox:
    def __init__(self, sock: socket.socket, loop: asyncio.AbstractEventLoop, faults: Callable[[], Faults],
                 failed: Callable[[str], None], written: Callable[[], None]):
        self._sock = sock
        self._loop = loop
        self._faults = faults
        self._failed = failed  # the connection must end, for this reason
        self._written = written  # some bytes left: there may be room again
        self._chunks: Deque[Chunk] = deque()
        self._writer: Optional[asyncio.Task[None]] = None
        self._empty = asyncio.Event()
        self._empty.set()
        self._closed = False
        self.unsent = 0
        self.peak = 0  # the most bytes unsent at once
        self.shaping = False  # silence and cut frames apply: set once the handshake is done

    def put(self, frame: Union[bytes, bytearray]) -> None:
        """Queues one whole frame."""
        if self._closed:
            return
        chunks: List[Chunk] = [frame]
        f = self._faults()
        if self.shaping and f.silent:
            return
        if self.shaping and f.cut_frame:
            f.cut_frame = False
            chunks = [memoryview(frame)[:max(1, len(frame) // 2)], _CUT]
        elif f.trailing_bytes:
            if isinstance(frame, bytes):
                frame = bytearray(frame)
            P.U32.pack_into(frame, 22, len(frame) - P.HEADER_SIZE + len(f.trailing_bytes))
            chunks = [frame, f.trailing_bytes]
        for chunk in chunks:
            self._chunks.append(chunk)
            self.unsent += len(chunk)
        self.peak = max(self.peak, self.unsent)
        self._empty.clear()
        if self._writer is None:
            self._writer = self._loop.create_task(self._write_all())

    async def drain(self) -> None:
        """Returns once everything queued is written (or dropped by close)."""
        await self._empty.wait()

    async def close(self) -> None:
        """Drops what is unsent; no write is under way once it returns, so
        the socket may be closed."""
        self._closed = True
        self._chunks.clear()
        self.unsent = 0
        writer, self._writer = self._writer, None
        if writer is not None and writer is not asyncio.current_task():
            writer.cancel()
            await asyncio.wait([writer])
            try:  # the task keeps its CancelledError, whose frames hold the frame it was writing
                writer.result()
            except asyncio.CancelledError:
                pass
        self._empty.set()

    async def _send(self, chunk: Chunk) -> None:
        # Not loop.sock_sendall: its failed future keeps the chunk in a
        # reference cycle (future, traceback, frame) that only the garbage
        # collector frees, so a client gone with a large answer unsent would
        # leave it in the process for a while.
        view = memoryview(chunk)
        while view:
            try:
                view = view[self._sock.send(view):]
            except (BlockingIOError, InterruptedError):
                pass
            if view:
                await self._writable()

    async def _writable(self) -> None:
        ready = self._loop.create_future()
        fd = self._sock.fileno()
        def wake() -> None:
            if not ready.done():
                ready.set_result(None)

        self._loop.add_writer(fd, wake)
        try:
            await ready
        finally:
            self._loop.remove_writer(fd)

    async def _write_all(self) -> None:
        chunks = self._chunks
        while chunks and not self._closed:
            chunk = chunks[0]
            if chunk is _CUT:
                self._failed("frame cut off on request")
                break
            try:
                await self._send(chunk)
            except OSError as err:
                self._failed(f"write failed: {err}")
                break
            chunks.popleft()
            self.unsent -= len(chunk)
            self._written()
        if self._writer is asyncio.current_task():
            self._writer = None
        if not chunks or self._closed:
            self._empty.set()
