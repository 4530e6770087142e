"""Export of a fetched result as Arrow data, against the other conversions of
the same rows:

- to_arrow() of fixed-size rows against to_numpy(), whose packed fast path is
  one copy of the rows that NumPy reads in place;
- to_arrow() of the same rows with every column nullable and about 10% NULLs,
  against to_numpy() of the non-nullable rows (NumPy has no NULLs to compete);
- to_arrow() of rows with text against to_list(), one Python object per value;
- pyarrow.table(rows) through the capsule against to_arrow().
"""

from __future__ import annotations

import struct
from typing import List

from harness import Bench, Case, Result, Row
from result_bodies import (FIXED_COLUMNS, Catalogue, _part_head, _part_tail, columns,
                           fixed_rows_body)
from vorn_local.rowcodec import encoder_for

FIXED_SQL = "SELECT id, value, count, flag FROM arrow_fixed"
NULLABLE_SQL = "SELECT id, value, count, flag FROM arrow_nullable"
TEXT_SQL = "SELECT id, name FROM arrow_text"

NULLABLE_COLUMNS = columns(("id", "i64?"), ("value", "f64?"), ("count", "i32?"), ("flag", "u8?"))
TEXT_COLUMNS = columns(("id", "i64"), ("name", "text"))


def _count(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def nullable_rows_body(n: int) -> bytearray:
    """The rows of fixed_rows_body, every column nullable and each value NULL
    with a chance of 1 in 10: the same 24-byte rows, whose last padding byte
    becomes the null bitmap."""
    import numpy as np

    assert encoder_for(NULLABLE_COLUMNS).row_size == 24
    fixed_head, nullable_head = bytearray(), bytearray()
    _part_head(fixed_head, FIXED_COLUMNS, n)
    _part_head(nullable_head, NULLABLE_COLUMNS, n)
    head = len(struct.pack("<I", 1)) + len(fixed_head)
    body = fixed_rows_body(n)
    assert len(nullable_head) == len(fixed_head) and body[4:head] == fixed_head
    body[4:head] = nullable_head
    rows = np.frombuffer(body, dtype=np.uint8, count=n * 28, offset=head).reshape(n, 28)
    null = np.random.default_rng(7).random((n, 4)) < 0.1
    rows[:, 4 + 23] = (null * np.array([1, 2, 4, 8])).sum(axis=1).astype(np.uint8)
    return body


def text_rows_body(n: int) -> bytearray:
    """n rows of (i64, text of 8 to 32 ASCII characters)."""
    fixed = encoder_for(TEXT_COLUMNS).row_size
    assert fixed == 16
    letters = b"abcdefghijklmnopqrstuvwxyz0123456789" * 2
    head = bytearray(struct.pack("<I", 1))
    _part_head(head, TEXT_COLUMNS, n)
    lengths = [8 + (i * 7) % 25 for i in range(n)]
    body = bytearray(len(head) + sum(4 + fixed + k for k in lengths))
    body[: len(head)] = head
    at = len(head)
    row = struct.Struct("<IqII")
    for i, k in enumerate(lengths):
        row.pack_into(body, at, fixed + k, i, fixed, k)
        start = i % 36
        body[at + 4 + fixed: at + 4 + fixed + k] = letters[start: start + k]
        at += 4 + fixed + k
    _part_tail(body, "bench", "record")
    return body


def prepare(catalogue: Catalogue, quick: bool) -> None:
    n = _count(quick)
    assert FIXED_COLUMNS[0][0] == "id"
    catalogue.add(FIXED_SQL, fixed_rows_body(n))
    catalogue.add(NULLABLE_SQL, nullable_rows_body(n))
    catalogue.add(TEXT_SQL, text_rows_body(n))


def run(bench: Bench) -> List[Result]:
    import pyarrow as pa

    n = _count(bench.quick)
    session = bench.session()
    fixed = session.run_query(FIXED_SQL)[0]
    nullable = session.run_query(NULLABLE_SQL)[0]
    text = session.run_query(TEXT_SQL)[0]
    session.stop()
    table = nullable.to_arrow()
    assert table.num_rows == n and 0.08 < table.column("id").null_count / n < 0.12
    assert text.to_arrow().column("name").to_pylist()[:3] == [v for _, v in text.to_list()[:3]]

    def fixed_numpy() -> None:
        fixed.to_numpy()

    def fixed_arrow() -> None:
        fixed.to_arrow()

    def nullable_arrow() -> None:
        nullable.to_arrow()

    def text_list() -> None:
        text.to_list()

    def text_arrow() -> None:
        text.to_arrow()

    def capsule_table() -> None:
        pa.table(fixed)

    return [
        Row(f"to_arrow() of {n:,} rows (i64, f64, i32, u8)", "to_numpy() of the same rows",
            *bench.compare(fixed_numpy, fixed_arrow, n)),
        Row(f"to_arrow() of {n:,} rows, all nullable, ~10% NULLs",
            "to_numpy() of the non-nullable rows", *bench.compare(fixed_numpy, nullable_arrow, n)),
        Row(f"to_arrow() of {n:,} rows (i64, text of 8 to 32)", "to_list() of the same rows",
            *bench.compare(text_list, text_arrow, n)),
        Row(f"pyarrow.table(rows) of {n:,} rows (i64, f64, i32, u8)", "to_arrow()",
            *bench.compare(fixed_arrow, capsule_table, n)),
    ]


CASES = [Case("rows.arrow", prepare, run)]
