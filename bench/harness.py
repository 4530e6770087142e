"""What the benchmark cases share: the case registry's types and the measurement.

A case module (cases_*.py) exposes CASES, a list of Case. Before the server
starts, every selected case adds the result bodies it queries to the catalogue
(prepare); once it runs, each case measures against the server (run) and
returns rows for the table.
"""

from __future__ import annotations

import resource
import statistics
import threading
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Union

from result_bodies import Catalogue


@dataclass
class Measurement:
    """Medians per operation over the repeats; seconds is None when nothing finished."""

    seconds: Optional[float]
    cpu: Optional[float]  # user + sys of this process, all threads
    note: str = ""

    @property
    def done(self) -> bool:
        return self.seconds is not None


@dataclass
class Row:
    """One line of the table: the driver against an anchor doing the same work."""

    case: str
    anchor: str
    anchor_m: Measurement
    driver_m: Measurement

    @property
    def ratio(self) -> Optional[float]:
        """Anchor time / driver time: higher is better, 1 is as fast as the anchor."""
        if self.anchor_m.seconds and self.driver_m.seconds:
            return self.anchor_m.seconds / self.driver_m.seconds
        return None


@dataclass
class Scaling:
    """Time per operation at a large count / at a small one: 1 means it does not grow."""

    case: str
    driver: Optional[float]
    anchor: Optional[float]


Result = Union[Row, Scaling]


class Bench:
    """What a running case gets: the server, the sizes to use and the measurement."""

    def __init__(self, address: str, quick: bool, repeats: int, time_limit: float):
        self.address = address
        self.quick = quick
        self.repeats = repeats
        self.time_limit = time_limit

    def session(self):  # type: ignore[no-untyped-def]
        """A connected session to the benchmark server."""
        import _vorn_driver_py as vd

        session = vd.SessionConfig().host(self.address).user("bench", "bench", "").build()
        return session

    def measure(self, fn: Callable[[], None], ops: int, on_timeout: Callable[[], None] = lambda: None,
                repeats: Optional[int] = None) -> Measurement:
        """Runs fn repeatedly and gives the medians per operation.

        Each run has the time limit; a run that overstays it ends the measurement as
        "timed out" (on_timeout is called to unblock it, e.g. by stopping a session),
        keeping the medians of the runs that finished in time, if any.
        """
        times: List[float] = []
        cpus: List[float] = []
        for _ in range(repeats or self.repeats):
            outcome = _timed_run(fn, self.time_limit)
            if outcome is None:
                on_timeout()
                if not times:
                    return Measurement(None, None, "timed out")
                break
            wall, cpu = outcome
            times.append(wall / ops)
            cpus.append(cpu / ops)
        if len(times) < (repeats or self.repeats):
            note = f"timed out after {len(times)} runs"
        else:
            note = ""
        return Measurement(statistics.median(times), statistics.median(cpus), note)


def cpu_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def _timed_run(fn: Callable[[], None], limit: float) -> Optional[tuple[float, float]]:
    """(wall, cpu) of one call of fn in a thread of its own; None past the limit.

    A thread, so that a call that never returns cannot hang the benchmark.
    """
    outcome: List[tuple[float, float]] = []
    failure: List[BaseException] = []

    def body() -> None:
        try:
            c0 = cpu_seconds()
            t0 = time.perf_counter()
            fn()
            t1 = time.perf_counter()
            outcome.append((t1 - t0, cpu_seconds() - c0))
        except BaseException as exc:  # handed to the caller's thread
            failure.append(exc)

    worker = threading.Thread(target=body, daemon=True)
    worker.start()
    worker.join(limit + 5)  # a grace for runs that keep the limit themselves
    if failure:
        if isinstance(failure[0], TimeoutError):  # a run that keeps its own time limit
            return None
        raise failure[0]
    return outcome[0] if outcome else None


@dataclass
class Case:
    name: str
    prepare: Callable[[Catalogue, bool], None]  # (catalogue, quick): adds its result bodies
    run: Callable[[Bench], List[Result]]
