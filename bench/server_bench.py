"""The local server under load, as a process (`python -m vorn_local`):

- throughput: 8 clients, each running the tiny query in a loop on its own
  connection, in queries per second, and the server's CPU time per query;
- memory: the server's resident size while a client that never reads floods
  it with 30 queries of 100,000 rows (the back-pressure reproducer), and
  after that client left.

Run: python bench/server_bench.py [--tree PATH] [--baseline PATH] [--quick]

--tree is the python/ folder whose vorn_local is measured (default: this
checkout's); --baseline another one, such as main's, measured in the same run,
the runs of the two alternating so that a change in the machine's speed hits
both alike. The table gives each figure of both and their ratio.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import raw_client  # noqa: E402
from vorn_local import protocol as P  # noqa: E402

CLIENTS = 8
TINY = "SELECT 1"
BIG = "SELECT * FROM trips"
FLOOD = 30
PAGE = os.sysconf("SC_PAGE_SIZE")


class Server:
    """`python -m vorn_local` from one tree; stopped with SIGTERM."""

    def __init__(self, tree: str, *args: str):
        env = dict(os.environ, PYTHONPATH=tree)
        self.proc = subprocess.Popen([sys.executable, "-m", "vorn_local", "--port", "0", "--log-level", "WARNING",
                                      *args], stdout=subprocess.PIPE, text=True, env=env)
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError(f"the server of {tree} did not start")
        self.address = line.split()[-1]

    def rss_mib(self) -> float:
        with open(f"/proc/{self.proc.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE / 2**20

    def cpu_seconds(self) -> float:
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def query_frame(sql: str, tag: int, guid: int) -> bytes:
    body = raw_client.query_body(sql, guid)
    return P.HEADER.pack(1, P.QUERY, tag.to_bytes(16, "little"), len(body)) + body


def tiny_loop(server: Server, seconds: float) -> Dict[str, float]:
    socks = [raw_client.connect(server.address) for _ in range(CLIENTS)]
    counts = [0] * CLIENTS
    start = threading.Barrier(CLIENTS + 1)
    deadline = [0.0]

    def client(k: int) -> None:
        sock, frame = socks[k], query_frame(TINY, k + 1, k + 1)  # one query at a time: the GUID is free again
        start.wait()
        n = 0
        while time.monotonic() < deadline[0]:
            sock.sendall(frame)
            opcode, _, _ = raw_client.read_frame(sock)
            assert opcode == P.RESULT
            n += 1
        counts[k] = n

    threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
    for t in threads:
        t.start()
    cpu0, t0 = server.cpu_seconds(), time.monotonic()
    deadline[0] = t0 + seconds
    start.wait()
    for t in threads:
        t.join()
    elapsed, cpu = time.monotonic() - t0, server.cpu_seconds() - cpu0
    for sock in socks:
        sock.close()
    total = sum(counts)
    return {"qps": total / elapsed, "cpu_us": cpu / total * 1e6}


def greedy_client(server: Server, seconds: float) -> Dict[str, float]:
    warm = raw_client.connect(server.address)
    warm.sendall(query_frame(BIG, 1, 1))
    raw_client.read_frame(warm)
    warm.close()
    before = server.rss_mib()
    sock = raw_client.connect(server.address, receive_buffer=4096)
    sock.sendall(b"".join(query_frame(BIG, 100 + k, 100 + k) for k in range(FLOOD)))
    peak = before
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, server.rss_mib())
        time.sleep(0.2)
    sock.close()
    time.sleep(3)
    return {"rss_before": before, "rss_peak": peak, "rss_after": server.rss_mib()}


def measure(trees: Sequence[str], case: Callable[[Server], Dict[str, float]], repeats: int,
            *args: str) -> List[Dict[str, List[float]]]:
    figures: List[Dict[str, List[float]]] = [{} for _ in trees]
    for _ in range(repeats):
        for i, tree in enumerate(trees):
            server = Server(tree, *args)
            try:
                for key, value in case(server).items():
                    figures[i].setdefault(key, []).append(value)
            finally:
                server.stop()
    return figures


ROWS = [
    ("qps", "8 clients x `SELECT 1` in a loop: queries/s", "{:.0f}"),
    ("cpu_us", "server CPU per query (µs)", "{:.0f}"),
    ("rss_before", "server RSS before the greedy client (MiB)", "{:.0f}"),
    ("rss_peak", "server RSS peak while it floods (MiB)", "{:.0f}"),
    ("rss_after", "server RSS 3 s after it left (MiB)", "{:.0f}"),
]


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", default=str(HERE.parent / "python"), help="python/ folder to measure")
    parser.add_argument("--baseline", help="python/ folder to measure against, in the same run")
    parser.add_argument("--seconds", type=float, help="seconds per throughput run (default 5, quick 1)")
    parser.add_argument("--flood-seconds", type=float, help="seconds the greedy client floods (default 20, quick 3)")
    parser.add_argument("--repeats", type=int, help="runs per figure (default 3, quick 1)")
    parser.add_argument("--quick", action="store_true", help="short runs: a smoke test")
    args = parser.parse_args(argv)
    seconds = args.seconds or (1.0 if args.quick else 5.0)
    flood = args.flood_seconds or (3.0 if args.quick else 20.0)
    repeats = args.repeats or (1 if args.quick else 3)
    trees = [args.baseline, args.tree] if args.baseline else [args.tree]

    figures = measure(trees, lambda s: tiny_loop(s, seconds), repeats)
    for i, more in enumerate(measure(trees, lambda s: greedy_client(s, flood), 1 if args.quick else 2, "--demo")):
        figures[i].update(more)
    medians = [{k: statistics.median(v) for k, v in f.items()} for f in figures]

    names = ["baseline", "tree"] if args.baseline else ["tree"]
    print(f"| figure | {' | '.join(names)}{' | tree / baseline' if args.baseline else ''} |")
    print("|---" * (len(names) + 1 + bool(args.baseline)) + "|")
    for key, label, fmt in ROWS:
        cells = [fmt.format(m[key]) for m in medians]
        if args.baseline:
            cells.append(f"{medians[1][key] / medians[0][key]:.2f}")
        print(f"| {label} | {' | '.join(cells)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
