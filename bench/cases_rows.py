"""Conversion of a fetched result, against the fastest plain route to the same
values over the same rows:

- to_list() against struct.iter_unpack over the packed bytes, which builds the
  same tuples with CPython's own C loop;
- to_bytes() against bytes() of a buffer of the same size (one memcpy);
- to_numpy() on the packed fast path against to_bytes() itself.
"""

from __future__ import annotations

import struct
from typing import List

from harness import Bench, Case, Result, Row
from result_bodies import Catalogue, fixed_rows_body

SQL = "SELECT id, value, count, flag FROM fixed_rows"
RECORD = struct.Struct("<qdiB")  # the packed form of (i64, f64, i32, u8)


def _count(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def prepare(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(SQL, fixed_rows_body(_count(quick)))


def run(bench: Bench) -> List[Result]:
    n = _count(bench.quick)
    session = bench.session()
    rows = session.run_query(SQL)[0]
    session.stop()
    packed = rows.to_bytes()
    assert RECORD.size == rows.row_type.unaligned_size and len(packed) == RECORD.size * n
    scratch = bytearray(len(packed))

    def to_list() -> None:
        rows.to_list()

    def unpack() -> None:
        list(RECORD.iter_unpack(packed))

    def to_bytes() -> None:
        rows.to_bytes()

    def memcpy() -> None:
        bytes(memoryview(scratch))

    def to_numpy() -> None:
        rows.to_numpy()

    return [
        Row(f"to_list() of {n:,} rows (i64, f64, i32, u8)", "struct.iter_unpack of the packed rows",
            *bench.compare(unpack, to_list, n)),
        Row(f"to_bytes() of {n:,} rows", "bytes() of a buffer of the same size",
            *bench.compare(memcpy, to_bytes, n)),
        Row(f"to_numpy() of {n:,} rows", "to_bytes()", *bench.compare(to_bytes, to_numpy, n)),
    ]

CASES = [Case("rows.convert", prepare, run)]
