"""Runs an operation many times and fails when it leaks: when the Python
memory blocks alive after it (tracemalloc) or the reference counts of what
it returns keep growing from one batch of runs to the next.

Reference counts are those of the returned objects' types (every instance
of a heap type holds one) and of returned objects that come back the same
each time (singletons such as a status or None); a leaked reference to
either shows as a count that grows with the number of runs."""

from __future__ import annotations

import gc
import subprocess
import sys
import tracemalloc
from typing import Any, Callable, Dict, Iterator, List

WARMUP_BATCHES = 3  # caches and free lists fill first
BATCHES = 4


def returned_objects(value: Any) -> List[Any]:
    """The value and, one level down, what a tuple or list holds."""
    items = [value]
    if isinstance(value, (tuple, list)):
        items += list(value)
    return items


class Growth:
    def __init__(self) -> None:
        self.blocks: List[int] = []
        self.refcounts: List[Dict[str, int]] = []


def _live_blocks() -> int:
    gc.collect()
    return len(tracemalloc.take_snapshot().traces)


def measure(operation: Callable[[], Any], runs: int) -> Growth:
    """Warms up, then measures after each of BATCHES batches."""
    watched: Dict[int, Any] = {}
    first = returned_objects(operation())
    for obj in first:
        watched[id(type(obj))] = type(obj)
    again = returned_objects(operation())
    for a, b in zip(first, again):
        if a is b:
            watched[id(a)] = a
    del first, again
    growth = Growth()
    # Traced from the warm-up on: tracemalloc sees only blocks allocated after
    # it starts, so long-lived structures that are reallocated now and then
    # would otherwise look like growth for a while.
    tracemalloc.start()
    try:
        for _ in range(runs * WARMUP_BATCHES):
            operation()
        for _ in range(BATCHES):
            for _ in range(runs):
                operation()
            growth.blocks.append(_live_blocks())
            growth.refcounts.append({repr(obj)[:60]: sys.getrefcount(obj)
                                     for obj in watched.values()})
    finally:
        tracemalloc.stop()
    return growth


def assert_no_leak(operation: Callable[[], Any], runs: int = 200) -> None:
    growth = measure(operation, runs)
    # A leak grows with every run, by at least a block or a reference each
    # time; what fills up and stops (free lists, loop internals) grows by far
    # less, under a third of a block per run once warmed up.
    limit = runs * (BATCHES - 1) * 3 // 4
    blocks = growth.blocks
    assert blocks[-1] - blocks[0] < limit, f"live blocks after each batch of {runs}: {blocks}"
    first, last = growth.refcounts[0], growth.refcounts[-1]
    grown = {name: (first[name], last[name]) for name in first if last[name] - first[name] >= limit}
    assert not grown, f"reference counts grew over {runs * (BATCHES - 1)} runs: {grown}"


class ServerProcess:
    """A local server in a child process, so that its own allocations are
    not traced in the process under test."""

    def __init__(self) -> None:
        self.proc = subprocess.Popen([sys.executable, "-m", "vorn_local", "--port", "0",
                                      "--log-level", "WARNING"],
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout is not None
        self.address = self.proc.stdout.readline().split()[-1]

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait(10)


def server_process() -> Iterator[ServerProcess]:
    server = ServerProcess()
    try:
        yield server
    finally:
        server.stop()
