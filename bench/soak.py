"""Soak: many mixed queries on one session, then many sessions built and
dropped, against a local server in another process. Both must end with flat
memory (RSS sampled as it goes) and as many threads and open descriptors as
they began with. Takes a few minutes; not part of the test run.

Run: python bench/soak.py [queries] [sessions]   (defaults 100000 and 10000)
Exit status 1 when memory grew or a thread or descriptor was left behind.
"""

from __future__ import annotations

import asyncio
import gc
import os
import subprocess
import sys
import time
from typing import Callable, List

import _vorn_driver_py as vd

PAGE = os.sysconf("SC_PAGE_SIZE")
# Growth allowed between the sample after warm-up and the last one.
RSS_SLACK_MIB = 8.0
SQL = 'SELECT 1 AS "a [i32]", \'text\' AS "t [text]", 2.5 AS "f [f64]"'


def rss_mib() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def threads() -> int:
    return len(os.listdir("/proc/self/task"))


def descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def settle(expected_threads: int, expected_fds: int) -> None:
    """Dropped sessions close their sockets on the worker: give it a moment."""
    for _ in range(100):
        gc.collect()
        if threads() == expected_threads and descriptors() == expected_fds:
            return
        time.sleep(0.05)


class Phase:
    def __init__(self, name: str, total: int) -> None:
        self.name, self.total = name, total
        self.samples: List[float] = []
        self.started = time.perf_counter()

    def sample(self) -> None:
        self.samples.append(rss_mib())

    def report(self, begin: tuple, end: tuple) -> bool:
        elapsed = time.perf_counter() - self.started
        warm = self.samples[len(self.samples) // 10]  # after the first tenth
        growth = self.samples[-1] - warm
        flat = growth <= RSS_SLACK_MIB
        same = begin == end
        print(f"{self.name}: {self.total} in {elapsed:.1f}s ({self.total / elapsed:.0f}/s)")
        print(f"  RSS MiB: first {self.samples[0]:.1f}, after warm-up {warm:.1f}, "
              f"max {max(self.samples):.1f}, last {self.samples[-1]:.1f} "
              f"(growth {growth:+.1f}) {'flat' if flat else 'GROWING'}")
        print(f"  threads, descriptors: before {begin}, after {end} {'same' if same else 'DIFFERENT'}")
        return flat and same


def mixed_queries(handle: vd.SessionHandle, total: int) -> bool:
    begin = (threads(), descriptors())
    loop = asyncio.new_event_loop()

    async def awaited(n: int) -> None:
        parts = await asyncio.gather(*(handle.async_run_query(SQL) for _ in range(n)))
        for [rows] in parts:
            assert rows.to_list() == [(1, "text", 2.5)]

    async def cancelled() -> None:
        task = asyncio.ensure_future(handle.async_run_query("SELECT vorn_sleep(0.001)"))
        await asyncio.sleep(0)
        task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            pass

    def blocking() -> int:
        [rows] = handle.run_query(SQL)
        assert list(rows) == [(1, "text", 2.5)]
        return 1

    def submitted() -> int:
        result, _ = handle.submit_query(SQL)
        [rows] = result.get()
        assert rows.to_list()[0][0] == 1 and rows.row_type.columns
        return 1

    def submitted_cancel() -> int:
        result, cancel = handle.submit_query("SELECT 7")
        cancel.cancel()
        try:
            result.get()
        except RuntimeError:
            pass  # cancelled in time
        return 1

    def numpy_or_bytes() -> int:
        [rows] = handle.run_query('SELECT 1 AS "a [i32]", 2.5 AS "b [f64]"')
        if HAS_NUMPY:
            assert rows.to_numpy()["a"].tolist() == [1]
        else:
            assert len(rows.to_bytes()) == 12
        return 1

    kinds: List[Callable[[], int]] = [
        blocking, submitted, submitted_cancel, numpy_or_bytes,
        lambda: (loop.run_until_complete(awaited(20)), 20)[1],
        lambda: (loop.run_until_complete(cancelled()), 1)[1],
    ]
    warm_up = [kind() for kind in kinds for _ in range(20)]
    phase = Phase("mixed queries on one session", total)
    done, step = 0, 0
    next_sample = 0
    while done < total:
        done += kinds[step % len(kinds)]()
        step += 1
        if done >= next_sample:
            phase.sample()
            next_sample += total // 50
    phase.sample()
    loop.close()
    del warm_up
    settle(*begin)
    return phase.report(begin, (threads(), descriptors()))


def sessions_built_and_dropped(address: str, total: int) -> bool:
    config = vd.SessionConfig().host(address).user("o", "u", "p")
    for _ in range(20):
        config.build().status()
    settle(threads(), descriptors())
    begin = (threads(), descriptors())
    phase = Phase("sessions built, connected and dropped", total)
    for i in range(total):
        handle = config.build()
        assert handle.status() is vd.SessionStatus.Connected
        del handle
        if i % (total // 50 or 1) == 0:
            phase.sample()
    phase.sample()
    settle(*begin)
    return phase.report(begin, (threads(), descriptors()))


try:
    import numpy  # noqa: F401
    HAS_NUMPY = True
except ImportError:
    HAS_NUMPY = False


def main() -> int:
    queries = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    server = subprocess.Popen([sys.executable, "-m", "vorn_local", "--port", "0",
                               "--log-level", "WARNING"], stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout is not None
        address = server.stdout.readline().split()[-1]
        handle = vd.SessionConfig().host(address).user("o", "u", "p").build()
        assert handle.status() is vd.SessionStatus.Connected
        ok = mixed_queries(handle, queries)
        handle.stop()
        ok = sessions_built_and_dropped(address, sessions) and ok
    finally:
        server.terminate()
        server.wait(10)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
