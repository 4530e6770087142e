"""The driver's benchmark: every case against an anchor doing the same work in the
same run, against a server that answers from result bodies encoded in advance.

Run: python bench/driver_bench.py [--quick] [--case NAME ...] [--repeats N]

It compiles the benchmark server (bench_server.cpp, with the C++ compiler in
$CXX or g++) into build/bench/ when the binary is missing or older than its
source, starts it on loopback, runs the cases and stops it. The table gives per
operation the wall time and the CPU time of this process (user + sys, all
threads) as medians over the repeats, and the ratio anchor time / driver time
(higher is better). --quick runs tiny sizes, as a smoke test.
"""

from __future__ import annotations

import argparse
import importlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Optional, Sequence

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Bench, Case, Figure, Measurement, Result, Row, Scaling  # noqa: E402
from result_bodies import Catalogue  # noqa: E402

# Case modules; one that does not exist (yet) is left out.
CASE_MODULES = [
    "cases_query", "cases_rows", "cases_results", "cases_arrow", "cases_nulls", "cases_dbapi", "cases_adbc",
    "cases_log",
]
SERVER_SOURCE = HERE / "bench_server.cpp"
SERVER_BINARY = HERE.parent / "build" / "bench" / "vorn_bench_server"


def all_cases() -> List[Case]:
    cases: List[Case] = []
    for name in CASE_MODULES:
        if (HERE / f"{name}.py").exists():
            cases += importlib.import_module(name).CASES
    return cases


def build_server() -> Path:
    if SERVER_BINARY.exists() and SERVER_BINARY.stat().st_mtime >= SERVER_SOURCE.stat().st_mtime:
        return SERVER_BINARY
    SERVER_BINARY.parent.mkdir(parents=True, exist_ok=True)
    cxx = os.environ.get("CXX", "g++")
    subprocess.run([cxx, "-O2", "-std=c++20", "-Wall", "-Wextra", "-pthread", str(SERVER_SOURCE),
                    "-o", str(SERVER_BINARY)], check=True)
    return SERVER_BINARY


class BenchServer:
    """The server process; it exits by itself once its standard input closes."""

    def __init__(self, binary: Path, catalogue: Path):
        self.proc = subprocess.Popen([str(binary), str(catalogue)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("the benchmark server did not start")
        self.address = f"127.0.0.1:{int(line)}"

    def stop(self) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def fmt_time(seconds: Optional[float]) -> str:
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def fmt_measurement(m: Measurement) -> str:
    if not m.done:
        return m.note
    return fmt_time(m.seconds) + (f" ({m.note})" if m.note else "")


def fmt_figure(x: Optional[Figure]) -> str:
    return "-" if x is None else str(x)


def print_table(results: Sequence[Result]) -> None:
    rows = [r for r in results if isinstance(r, Row)]
    scalings = [r for r in results if isinstance(r, Scaling)]
    print("| case | anchor | anchor time/op | driver time/op | ratio | anchor CPU/op | driver CPU/op "
          "| CPU ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r.case} | {r.anchor} | {fmt_measurement(r.anchor_m)} | {fmt_measurement(r.driver_m)} "
              f"| {fmt_figure(r.ratio)} | {fmt_time(r.anchor_m.cpu)} | {fmt_time(r.driver_m.cpu)} "
              f"| {fmt_figure(r.cpu_ratio)} |")
    if scalings:
        print()
        print("| scaling (per op, large / small; 1 = flat) | driver | anchor |")
        print("|---|---|---|")
        for s in scalings:
            print(f"| {s.case} | {fmt_figure(s.driver)} | {fmt_figure(s.anchor)} |")


def main(argv: Optional[Sequence[str]] = None) -> int:
    cases = all_cases()
    names = [c.name for c in cases]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="tiny sizes: a smoke test")
    parser.add_argument("--case", action="append", choices=names, metavar="NAME",
                        help=f"run only this case (repeatable): {', '.join(names)}")
    parser.add_argument("--repeats", type=int, help="runs per measurement (default 5, quick 2)")
    parser.add_argument("--time-limit", type=float,
                        help="seconds one run may take before it counts as timed out "
                             "(default 30, quick 10)")
    args = parser.parse_args(argv)
    selected = [c for c in cases if not args.case or c.name in args.case]
    repeats = args.repeats or (2 if args.quick else 5)
    time_limit = args.time_limit or (10.0 if args.quick else 30.0)

    binary = build_server()
    catalogue = Catalogue()
    for case in selected:
        case.prepare(catalogue, args.quick)
    with tempfile.TemporaryDirectory(prefix="vorn-bench-") as tmp:
        path = Path(tmp) / "catalogue.bin"
        catalogue.write(path)
        del catalogue
        server = BenchServer(binary, path)
        try:
            bench = Bench(server.address, args.quick, repeats, time_limit)
            results: List[Result] = []
            for case in selected:
                t0 = time.perf_counter()
                results += case.run(bench)
                print(f"{case.name}: {time.perf_counter() - t0:.1f} s", file=sys.stderr)
        finally:
            server.stop()
    print_table(results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
