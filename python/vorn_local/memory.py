"""Giving freed memory back to the system.

The C allocator keeps freed blocks for reuse: glibc raises its threshold for
serving a block from its own mapping each time such a block is freed, so the
large answers of a greedy client end up in the heaps of the worker threads,
which it returns to the system only in part. The server program keeps large
blocks in mappings of their own, returned when freed; any process running a
server also trims the heaps when a connection that held much ends. Where the
C library has neither call, nothing happens."""

from __future__ import annotations

import ctypes
from typing import Any

# A connection that held at least this much trims the heaps when it ends.
TRIM_ABOVE = 8 << 20
# Blocks from this size on get a mapping of their own.
LARGE_BLOCK = 1 << 20
_M_MMAP_THRESHOLD = -3


def _libc() -> Any:
    try:
        return ctypes.CDLL(None)
    except OSError:
        return None


_c = _libc()


def map_large_blocks() -> None:
    """For the server's own process only: it changes the whole process."""
    mallopt = getattr(_c, "mallopt", None)
    if mallopt is not None:
        mallopt(_M_MMAP_THRESHOLD, LARGE_BLOCK)


def give_back() -> None:
    trim = getattr(_c, "malloc_trim", None)
    if trim is not None:
        trim(ctypes.c_size_t(0))
