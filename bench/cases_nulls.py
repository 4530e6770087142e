"""Conversions that keep NULLs, against the conversions they stand beside, on
the rows of cases_arrow (i64, f64, i32, u8), all nullable with ~10% NULLs:

- to_pandas(dtype_backend="pyarrow") against to_arrow(): the frame wraps the
  Arrow export, so it should cost little more;
- to_pandas(dtype_backend="numpy_nullable") against to_arrow(): values and
  masks as NumPy arrays, no Python object per value;
- to_numpy(masked=True) against to_numpy() of the non-nullable rows, whose
  packed fast path is one copy that NumPy reads in place.
"""

from __future__ import annotations

from typing import List

from cases_arrow import FIXED_SQL, NULLABLE_SQL, nullable_rows_body
from harness import Bench, Case, Result, Row
from result_bodies import Catalogue, fixed_rows_body


def _count(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def prepare(catalogue: Catalogue, quick: bool) -> None:
    n = _count(quick)
    catalogue.add(FIXED_SQL, fixed_rows_body(n))
    catalogue.add(NULLABLE_SQL, nullable_rows_body(n))


def run(bench: Bench) -> List[Result]:
    n = _count(bench.quick)
    session = bench.session()
    fixed = session.run_query(FIXED_SQL)[0]
    nullable = session.run_query(NULLABLE_SQL)[0]
    session.stop()
    nulls = nullable.to_arrow().column("id").null_count
    assert 0.08 < nulls / n < 0.12
    assert nullable.to_pandas(dtype_backend="numpy_nullable")["id"].isna().sum() == nulls
    assert nullable.to_numpy(masked=True).mask["id"].sum() == nulls

    def fixed_numpy() -> None:
        fixed.to_numpy()

    def nullable_arrow() -> None:
        nullable.to_arrow()

    def arrow_backed() -> None:
        nullable.to_pandas(dtype_backend="pyarrow")

    def numpy_nullable() -> None:
        nullable.to_pandas(dtype_backend="numpy_nullable")

    def masked() -> None:
        nullable.to_numpy(masked=True)

    def fixed_masked() -> None:
        fixed.to_numpy(masked=True)

    rows = f"{n:,} rows, all nullable, ~10% NULLs"
    return [
        Row(f'to_pandas(dtype_backend="pyarrow") of {rows}', "to_arrow() of the same rows",
            *bench.compare(nullable_arrow, arrow_backed, n)),
        Row(f'to_pandas(dtype_backend="numpy_nullable") of {rows}', "to_arrow() of the same rows",
            *bench.compare(nullable_arrow, numpy_nullable, n)),
        Row(f"to_numpy(masked=True) of {rows}", "to_numpy() of the non-nullable rows",
            *bench.compare(fixed_numpy, masked, n)),
        Row(f"to_numpy(masked=True) of {n:,} non-nullable rows", "to_numpy() of the same rows",
            *bench.compare(fixed_numpy, fixed_masked, n)),
    ]


CASES = [Case("rows.nulls", prepare, run)]
