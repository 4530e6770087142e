"""The query path: how fast queries go out and answers come back, one at a time
and many at once, against a raw socket client sending the same frames to the
same server. Every answer is a one-row result.
"""

from __future__ import annotations

import asyncio
import socket
from typing import Any, Callable, Dict, List, Tuple

import raw_client as raw
from harness import Bench, Case, Measurement, Result, Row, Scaling
from result_bodies import Catalogue, single_row_body

SQL = "SELECT id, value, name FROM one_row"
SKIPPED = Measurement(None, None, "skipped")


def prepare(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(SQL, single_row_body())


def _warm_session(bench: Bench) -> Any:
    """A connected session that has answered a few queries."""
    session = bench.session()
    for _ in range(10):
        parts = session.run_query(SQL)
    assert len(parts) == 1 and parts[0].to_list() == [(1, 0.5, "one")], parts
    return session


# -- sequential blocking run_query ----------------------------------------------------


def run_sequential(bench: Bench) -> List[Result]:
    count = 200 if bench.quick else 2000
    body = raw.query_body(SQL)
    sock = raw.connect(bench.address)
    session = _warm_session(bench)

    def anchor() -> None:
        for tag in range(1, count + 1):
            sock.sendall(raw.query_frames(body, tag, 1))
            raw.read_frame(sock)

    def driver() -> None:
        for _ in range(count):
            session.run_query(SQL)

    pair = bench.compare(anchor, driver, count, _shutdown(sock), session.stop)
    sock.close()
    session.stop()
    return [Row(f"sequential run_query x{count}", "blocking socket round trip", *pair)]


def _shutdown(sock: socket.socket) -> Callable[[], None]:
    """Unblocks a thread waiting on the socket."""
    return lambda: sock.shutdown(socket.SHUT_RDWR)


# -- submit_query then get() ----------------------------------------------------------


def _submit_pair(bench: Bench, in_flight: int, total: int) -> Tuple[Measurement, Measurement]:
    """Batches of in_flight queries, total in all: raw pipelining against submit + get."""
    batches = total // in_flight
    body = raw.query_body(SQL)
    sock = raw.connect(bench.address)
    session = _warm_session(bench)

    def anchor() -> None:
        for b in range(batches):
            raw.pipeline(sock, raw.query_frames(body, 1 + b * in_flight, in_flight), in_flight)

    def driver() -> None:
        for _ in range(batches):
            handles = [session.submit_query(SQL)[0] for _ in range(in_flight)]
            for handle in handles:
                handle.get()

    pair = bench.compare(anchor, driver, total, _shutdown(sock), session.stop)
    sock.close()
    session.stop()
    return pair


def run_submit(bench: Bench) -> List[Result]:
    total = 2000 if bench.quick else 20_000
    small, large = (10, 1000) if bench.quick else (100, 10_000)
    anchor_m, driver_m = _submit_pair(bench, total, total)
    out: List[Result] = [Row(f"submit_query x{total}, then get() each", "pipelining socket client",
                             anchor_m, driver_m)]
    per_size = {n: _submit_pair(bench, n, total) for n in (small, large)}
    for n, (a, d) in per_size.items():
        out.append(Row(f"submit_query + get(), {n:,} in flight", "pipelining socket client", a, d))
    out.append(Scaling.of(f"submit + get: per query at {large:,} in flight / at {small:,}",
                          per_size[small], per_size[large]))
    out.append(Scaling.of_cpu(f"submit + get: CPU per query at {large:,} in flight / at {small:,}",
                              per_size[small], per_size[large]))
    return out


# -- asyncio.gather of async_run_query ---------------------------------------------


def _gather_pair(bench: Bench, in_flight: int, batches: int) -> Tuple[Measurement, Measurement]:
    """batches gathers of in_flight queries: raw asyncio streams against the driver."""
    total = in_flight * batches
    body = raw.query_body(SQL)
    loop = asyncio.new_event_loop()

    def timed(main: Callable[[], Any]) -> Callable[[], None]:
        # Each run is cancelled once it overstays the limit.
        return lambda: loop.run_until_complete(asyncio.wait_for(main(), bench.time_limit))

    try:
        reader, writer = loop.run_until_complete(raw.async_connect(bench.address))
        session = _warm_session(bench)

        async def anchor() -> None:
            for b in range(batches):
                writer.write(raw.query_frames(body, 1 + b * in_flight, in_flight))
                await writer.drain()
                await raw.async_skip_frames(reader, in_flight)

        async def driver() -> None:
            for _ in range(batches):
                await asyncio.gather(*(session.async_run_query(SQL) for _ in range(in_flight)))

        pair = bench.compare(timed(anchor), timed(driver), total, driver_stop=session.stop)
        writer.close()
        session.stop()
    finally:
        loop.close()
    return pair


def _gather_floor_pair(bench: Bench, in_flight: int,
                       batches: int) -> Tuple[Measurement, Measurement]:
    """What asyncio itself costs: gathers of coroutines that each await a future,
    all resolved in one batch, against the same gathers of the driver's queries."""
    total = in_flight * batches
    loop = asyncio.new_event_loop()

    def timed(main: Callable[[], Any]) -> Callable[[], None]:
        return lambda: loop.run_until_complete(asyncio.wait_for(main(), bench.time_limit))

    try:
        session = _warm_session(bench)

        async def floor() -> None:
            futures: List[asyncio.Future] = []

            async def wait_one() -> None:
                future = loop.create_future()
                futures.append(future)
                await future

            def resolve_all() -> None:
                for future in futures:
                    future.set_result(None)

            for _ in range(batches):
                futures.clear()
                gathered = asyncio.gather(*(wait_one() for _ in range(in_flight)))
                await asyncio.sleep(0)  # every coroutine waits on its future
                loop.call_soon_threadsafe(resolve_all)
                await gathered

        async def driver() -> None:
            for _ in range(batches):
                await asyncio.gather(*(session.async_run_query(SQL) for _ in range(in_flight)))

        pair = bench.compare(timed(floor), timed(driver), total, driver_stop=session.stop)
        session.stop()
    finally:
        loop.close()
    return pair


def run_gather(bench: Bench) -> List[Result]:
    plan = [(10, 20), (100, 2)] if bench.quick else [(100, 20), (1000, 20), (10_000, 2)]
    out: List[Result] = []
    pairs: Dict[int, Tuple[Measurement, Measurement]] = {}
    for in_flight, batches in plan:
        if any(not d.done for _, d in pairs.values()):
            # The driver timed out at a smaller size: this one would take minutes.
            pair = (SKIPPED, SKIPPED)
        else:
            pair = pairs[in_flight] = _gather_pair(bench, in_flight, batches)
        out.append(Row(f"gather of {in_flight:,} async_run_query, {batches} batches",
                       "asyncio streams, batch of frames", *pair))
    small, large = min(pairs), max(pairs)
    if all(d.done for _, d in pairs.values()):
        middle = plan[1] if len(plan) > 2 else plan[-1]
        out.append(Row(f"gather of {middle[0]:,} async_run_query, {middle[1]} batches",
                       "asyncio's floor: coroutines awaiting futures resolved together",
                       *_gather_floor_pair(bench, *middle)))
    if small != large:
        out.append(Scaling.of(f"gather: per query at {large:,} in flight / at {small:,}",
                              pairs[small], pairs[large]))
        out.append(Scaling.of_cpu(f"gather: CPU per query at {large:,} in flight / at {small:,}",
                                  pairs[small], pairs[large]))
    return out


CASES = [
    Case("query.sequential", prepare, run_sequential),
    Case("query.submit", prepare, run_submit),
    Case("query.gather", prepare, run_gather),
]
