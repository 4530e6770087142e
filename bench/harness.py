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
from typing import Callable, List, Optional, Tuple, Union

from result_bodies import Catalogue


@dataclass
class Measurement:
    """Medians per operation over the repeats; seconds is None when nothing finished."""

    seconds: Optional[float]
    cpu: Optional[float]  # user + sys of this process, all threads
    note: str = ""
    at_least: Optional[float] = None  # when timed out: the time per operation exceeds this

    @property
    def done(self) -> bool:
        return self.seconds is not None


@dataclass
class Figure:
    """A ratio of two measurements, or a bound on it when one of them timed out."""

    value: float
    bound: str = ""  # "", "<" or ">"

    def __str__(self) -> str:
        return f"{self.bound}{self.value:.2f}" if self.value >= 0.01 else f"{self.bound}{self.value:.1e}"


def divide(a: Measurement, b: Measurement) -> Optional[Figure]:
    """Time per operation of a / that of b."""
    if a.seconds and b.seconds:
        return Figure(a.seconds / b.seconds)
    if a.at_least and b.seconds:
        return Figure(a.at_least / b.seconds, ">")
    if a.seconds and b.at_least:
        return Figure(a.seconds / b.at_least, "<")
    return None


@dataclass
class Row:
    """One line of the table: the driver against an anchor doing the same work."""

    case: str
    anchor: str
    anchor_m: Measurement
    driver_m: Measurement

    @property
    def ratio(self) -> Optional[Figure]:
        """Anchor time / driver time: higher is better, 1 is as fast as the anchor."""
        return divide(self.anchor_m, self.driver_m)

    @property
    def cpu_ratio(self) -> Optional[Figure]:
        """Anchor CPU / driver CPU per operation: steadier than time on a busy machine."""
        if self.anchor_m.cpu and self.driver_m.cpu:
            return Figure(self.anchor_m.cpu / self.driver_m.cpu)
        return None


@dataclass
class Scaling:
    """Time per operation at a large count / at a small one: 1 means it does not grow."""

    case: str
    driver: Optional[Figure]
    anchor: Optional[Figure]

    @classmethod
    def of(cls, case: str, small: Tuple[Measurement, Measurement],
           large: Tuple[Measurement, Measurement]) -> Scaling:
        """From (anchor, driver) pairs at the two counts."""
        return cls(case, divide(large[1], small[1]), divide(large[0], small[0]))

    @classmethod
    def of_cpu(cls, case: str, small: Tuple[Measurement, Measurement],
               large: Tuple[Measurement, Measurement]) -> Scaling:
        """The same for the CPU time per operation."""
        def cpu(m: Measurement) -> Measurement:
            return Measurement(m.cpu, None)
        return cls(case, divide(cpu(large[1]), cpu(small[1])),
                   divide(cpu(large[0]), cpu(small[0])))


Result = Union[Row, Scaling]


class Bench:
    """What a running case gets: the server, the sizes to use and the measurement."""

    def __init__(self, address: str, quick: bool, repeats: int, time_limit: float):
        self.address = address
        self.quick = quick
        self.repeats = repeats
        self.time_limit = time_limit

    def session(self):  # type: ignore[no-untyped-def]
        """A new session to the benchmark server."""
        import _vorn_driver_py as vd

        return vd.SessionConfig().host(self.address).user("bench", "bench", "").build()

    def compare(self, anchor: Callable[[], None], driver: Callable[[], None], ops: int,
                anchor_stop: Callable[[], None] = lambda: None,
                driver_stop: Callable[[], None] = lambda: None) -> Tuple[Measurement, Measurement]:
        """Measures anchor and driver, alternating their runs so that a change in the
        machine's speed hits both alike; each does ops operations per run."""
        a = _Series(anchor, ops, anchor_stop)
        d = _Series(driver, ops, driver_stop)
        for _ in range(self.repeats):
            a.run(self.time_limit)
            d.run(self.time_limit)
        return a.result(self.repeats, self.time_limit), d.result(self.repeats, self.time_limit)

    def measure(self, fn: Callable[[], None], ops: int) -> Measurement:
        """Measures fn alone; it does ops operations per run."""
        series = _Series(fn, ops, lambda: None)
        for _ in range(self.repeats):
            series.run(self.time_limit)
        return series.result(self.repeats, self.time_limit)


class _Series:
    """The runs of one side of a measurement.

    Each run has the time limit; the first run that overstays it ends the series
    (stop is called to unblock it, e.g. by stopping a session), which keeps the
    medians of the runs that finished in time, if any.
    """

    def __init__(self, fn: Callable[[], None], ops: int, stop: Callable[[], None]):
        self.fn = fn
        self.ops = ops
        self.stop = stop
        self.times: List[float] = []
        self.cpus: List[float] = []
        self.timed_out = False

    def run(self, limit: float) -> None:
        if self.timed_out:
            return
        outcome = _timed_run(self.fn, limit)
        if outcome is None:
            self.timed_out = True
            self.stop()
            return
        wall, cpu = outcome
        self.times.append(wall / self.ops)
        self.cpus.append(cpu / self.ops)

    def result(self, runs: int, limit: float) -> Measurement:
        if not self.times:
            return Measurement(None, None, f"timed out (> {limit:g} s)", at_least=limit / self.ops)
        note = f"run {len(self.times) + 1} of {runs} timed out" if self.timed_out else ""
        return Measurement(statistics.median(self.times), statistics.median(self.cpus), note)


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
    worker.join(limit * 1.1 + 1)  # a grace for runs that keep the limit themselves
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
