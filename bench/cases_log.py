"""The log message filter on long messages: trace logging records every query's
text, and a filter that does not match must give up on it at a cost linear in
its length, not hold the worker that every session shares.

For each filter, in a child process of its own (the logger, and so the filter,
is installed once per process):

- run_query of a query text of 64 KiB and of 1 MiB that the filter scans far
  from every starting point ("SELECT 1 --aaa...a"), against the same query of
  the same size whose text the filter rejects at once ("SELECT 1 --" and
  blanks); the difference is what the filtering costs;
- a second session's sequential run_query while the first session sends the
  1 MiB text again and again, against the same queries on an idle driver.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List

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

    address, quick, repeats, time_limit = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), float(sys.argv[4])
    vd.set_log_level(vd.LOG_TRACE)
    bench = Bench(address, quick, repeats, time_limit)
    session, other = bench.session(), bench.session()
    rows: List[Dict[str, Any]] = []

    def emit(case: str, anchor: str, pair: Any) -> None:
        rows.append({"case": case, "anchor": anchor, "anchor_m": _measurement(pair[0]),
                     "driver_m": _measurement(pair[1])})

    # A query that overstays the limit still holds the worker: no later
    # measurement would mean anything, so the flood uses the largest size
    # whose filtering finished.
    flood_size = 0
    for size in _sizes(quick):
        hostile, benign = _text(size, "a"), _text(size, " ")
        pair = bench.compare(lambda: session.run_query(benign), lambda: session.run_query(hostile), 1)
        emit(f"{_label(size)} query", "same size, rejected at once", pair)
        if not pair[1].done:
            break
        flood_size = size
    if flood_size:
        count = 50 if quick else 500
        hostile = _text(flood_size, "a")
        done = threading.Event()

        def sequential() -> None:
            for _ in range(count):
                other.run_query(SMALL_SQL)

        def beside_long_queries() -> None:
            def flood() -> None:
                while not done.is_set():
                    session.run_query(hostile)

            done.clear()
            threading.Thread(target=flood, daemon=True).start()
            try:
                sequential()
            finally:
                done.set()

        pair = bench.compare(sequential, beside_long_queries, count, driver_stop=done.set)
        emit(f"second session's run_query x{count} beside {_label(flood_size)} queries",
             "same queries, idle driver", pair)
    print(json.dumps(rows), flush=True)
    os._exit(0)  # a query stuck in the filter would hold the exit


def run(bench: Bench) -> List[Result]:
    out: List[Result] = []
    here = Path(__file__).resolve().parent
    for pattern in FILTERS:
        env = dict(os.environ, VORN_LOG=f"vorn_driver::v1=trace/{pattern}", VORN_LOG_STYLE="never")
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(here), env.get("PYTHONPATH")]))
        # Every run may time out: bound the child by all of them.
        runs = 2 * bench.repeats * (len(_sizes(bench.quick)) + 1)
        proc = subprocess.run(
            [sys.executable, "-c", "import cases_log; cases_log.child_main()", bench.address,
             "1" if bench.quick else "0", str(bench.repeats), str(bench.time_limit)],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            timeout=runs * bench.time_limit + 60, check=True)
        for row in json.loads(proc.stdout):
            out.append(Row(f"filter `{pattern}`: {row['case']}", row["anchor"],
                           Measurement(**row["anchor_m"]), Measurement(**row["driver_m"])))
    return out


CASES = [Case("log.filter", prepare, run)]
