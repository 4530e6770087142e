"""The log message filter on long messages: trace logging records every query's
text, and a filter that does not match must give up on it at a cost linear in
its length, not hold the worker that every session shares.

For each filter, in a child process of its own (the logger, and so the filter,
is installed once per process):

- run_query of a query text of 64 KiB and of 1 MiB that the filter scans far
  from every starting point ("SELECT 1 --aaa...a"), against the same query of
  the same size whose text the filter rejects at once ("SELECT 1 --" and
  blanks); the difference is what the filtering costs;
- a second session's sequential run_query while the first session sends that
  text again and again, against the same queries on an idle driver, and
  against them beside the text the filter rejects at once (what remains is
  the filtering's share: every long query holds the shared worker while its
  trace record is written out and filtered, and its frame sent).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, Callable, Dict, List

from harness import Bench, Case, Measurement, Result, Row
from result_bodies import Catalogue, single_row_body

FILTERS = ["a*[#!]", r"\w+[@#]", r"[a-z]+\d"]
SMALL_SQL = "SELECT id, value, name FROM one_row"
HEAD = "SELECT 1 --"
MAX_QUERY = 1 << 20  # the longest query text a session sends


def _sizes(quick: bool) -> List[int]:
    return [16 << 10] if quick else [64 << 10, MAX_QUERY]


def _text(size: int, filler: str) -> str:
    return HEAD + filler * (size - len(HEAD))


def _label(size: int) -> str:
    return f"{size >> 20} MiB" if size >= 1 << 20 else f"{size >> 10} KiB"


def prepare(catalogue: Catalogue, quick: bool) -> None:
    body = single_row_body()
    catalogue.add(SMALL_SQL, body)
    for size in _sizes(quick):
        catalogue.add(_text(size, "a"), body)
        catalogue.add(_text(size, " "), body)


def _measurement(m: Measurement) -> Dict[str, Any]:
    return m.__dict__


def child_main() -> None:
    """Runs in the child, with VORN_LOG set; prints the rows as JSON."""
    import _vorn_driver_py as vd

    address, quick = sys.argv[1], sys.argv[2] == "1"
    repeats, time_limit = int(sys.argv[3]), float(sys.argv[4])
    vd.set_log_level(vd.LOG_TRACE)
    bench = Bench(address, quick, repeats, time_limit)
    # A filter that holds the worker for seconds would also hold the pings:
    # the keep-alive is long enough that no session takes that for a dead server.
    session, other = (vd.SessionConfig().host(address).user("bench", "bench", "")
                      .keepalive_timeout(3600.0).build() for _ in range(2))
    rows: List[Dict[str, Any]] = []

    def emit(case: str, anchor: str, pair: Any) -> None:
        rows.append({"case": case, "anchor": anchor, "anchor_m": _measurement(pair[0]),
                     "driver_m": _measurement(pair[1])})

    count = 50 if quick else 500
    floods: List[threading.Event] = []  # one per run: set, that run's flood ends

    def sequential() -> None:
        for _ in range(count):
            other.run_query(SMALL_SQL)

    def beside(hostile: str) -> Callable[[], None]:
        def run() -> None:
            done = threading.Event()
            floods.append(done)

            def flood() -> None:
                while not done.is_set():
                    session.run_query(hostile)

            threading.Thread(target=flood, daemon=True).start()
            try:
                sequential()
            finally:
                done.set()
        return run

    def stop_floods() -> None:
        for done in floods:
            done.set()

    for size in _sizes(quick):
        hostile, benign = _text(size, "a"), _text(size, " ")
        pair = bench.compare(lambda: session.run_query(benign), lambda: session.run_query(hostile), 1)
        emit(f"{_label(size)} query", "same size, rejected at once", pair)
        if not pair[1].done:
            break  # the query that overstayed still holds the worker
        case = f"second session's run_query x{count} beside {_label(size)} queries"
        pair = bench.compare(sequential, beside(hostile), count, driver_stop=stop_floods)
        emit(case, "same queries, idle driver", pair)
        if not pair[1].done:
            break
        pair = bench.compare(beside(benign), beside(hostile), count, stop_floods, stop_floods)
        emit(case, "same queries beside texts rejected at once", pair)
    print(json.dumps(rows), flush=True)
    os._exit(0)  # a query stuck in the filter would hold the exit


def run(bench: Bench) -> List[Result]:
    out: List[Result] = []
    here = Path(__file__).resolve().parent
    for pattern in FILTERS:
        env = dict(os.environ, VORN_LOG=f"vorn_driver::v1=trace/{pattern}", VORN_LOG_STYLE="never")
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(here), env.get("PYTHONPATH")]))
        # Every run may time out: bound the child by all of them.
        runs = 2 * bench.repeats * 3 * len(_sizes(bench.quick))
        proc = subprocess.run(
            [sys.executable, "-c", "import cases_log; cases_log.child_main()", bench.address,
             "1" if bench.quick else "0", str(bench.repeats), str(bench.time_limit)],
            env=env, capture_output=True, text=True, timeout=runs * bench.time_limit + 60)
        if proc.returncode != 0:
            raise RuntimeError(f"filter {pattern!r}: the child failed\n{proc.stderr[-2000:]}")
        for row in json.loads(proc.stdout):
            out.append(Row(f"filter `{pattern}`: {row['case']}", row["anchor"],
                           Measurement(**row["anchor_m"]), Measurement(**row["driver_m"])))
    return out


CASES = [Case("log.filter", prepare, run)]
