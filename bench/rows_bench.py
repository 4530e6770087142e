"""Conversion speed of query results, as ratios against anchors measured in the
same run on the same rows:

- to_list() against struct.iter_unpack over the packed bytes, which builds the
  same tuples with CPython's own C loop;
- to_bytes() against bytes(memoryview) of a buffer of the same size (one memcpy);
- to_numpy() on the packed fast path against to_bytes() itself.

Run: python bench/rows_bench.py [repeats]  (needs the package and NumPy installed)
"""

import struct
import sys
import time

import _vorn_driver_py as vd
from vorn_local import LocalServer

QUERY = "SELECT id, started, fleet, span FROM trips"  # i64, ts, u8, tsrange: fixed size


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main(repeats: int) -> None:
    with LocalServer(demo=True) as srv:
        session = vd.SessionConfig().host(srv.address).user("bench", "bench", "").build()
        rows = session.run_query(QUERY)[0]
        session.stop()
    packed = rows.to_bytes()
    record = struct.Struct("<qdB2d")
    assert record.size == rows.row_type.unaligned_size
    assert len(packed) == record.size * len(rows)
    scratch = bytearray(len(packed))

    to_list = best_of(repeats, rows.to_list)
    unpack = best_of(repeats, lambda: list(record.iter_unpack(packed)))
    to_bytes = best_of(repeats, rows.to_bytes)
    memcpy = best_of(repeats, lambda: bytes(memoryview(scratch)))
    to_numpy = best_of(repeats, rows.to_numpy)

    print(f"{len(rows)} rows of {rows.row_type}")
    print(f"to_list   {to_list * 1e3:8.2f} ms  {to_list / unpack:5.2f} x struct.iter_unpack ({unpack * 1e3:.2f} ms)")
    print(f"to_bytes  {to_bytes * 1e3:8.2f} ms  {to_bytes / memcpy:5.2f} x one memcpy ({memcpy * 1e3:.2f} ms)")
    print(f"to_numpy  {to_numpy * 1e3:8.2f} ms  {to_numpy / to_bytes:5.2f} x to_bytes")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
