"""The ADBC driver through the Python driver manager's DB-API, against the
module's own Arrow path and against vorn_driver:

- cursor.execute + fetch_arrow_table() of 1,000,000 rows (i64, f64, i32, u8)
  through ADBC against run_query + to_arrow() of the same rows;
- pandas.read_sql of the same query through ADBC against pandas.read_sql
  through vorn_driver (a tuple per row, then a DataFrame of them).
"""

from __future__ import annotations

import warnings
from typing import List

from harness import Bench, Case, Result, Row
from result_bodies import Catalogue, fixed_rows_body

ROWS_SQL = "SELECT id, value, count, flag FROM adbc_rows"


def _rows(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def prepare(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(ROWS_SQL, fixed_rows_body(_rows(quick)))


def run(bench: Bench) -> List[Result]:
    import pandas as pd

    import adbc_driver_vorn.dbapi
    import vorn_driver

    n = _rows(bench.quick)
    session = bench.session()
    adbc = adbc_driver_vorn.dbapi.connect(f"vorn://bench:bench:@{bench.address}")
    dbapi = vorn_driver.connect(hosts=bench.address, org="bench", user="bench", password="")
    cur = adbc.cursor()
    cur.execute(ROWS_SQL)
    assert cur.fetch_arrow_table().equals(session.run_query(ROWS_SQL)[0].to_arrow())

    def native_arrow() -> None:
        session.run_query(ROWS_SQL)[0].to_arrow()

    def adbc_arrow() -> None:
        cur.execute(ROWS_SQL)
        cur.fetch_arrow_table()

    def pandas_dbapi() -> None:
        with warnings.catch_warnings():
            # pandas names its supported connections; any PEP 249 one works.
            warnings.simplefilter("ignore", UserWarning)
            pd.read_sql(ROWS_SQL, dbapi)

    def pandas_adbc() -> None:
        pd.read_sql(ROWS_SQL, adbc)

    try:
        return [
            Row(f"ADBC cursor.execute + fetch_arrow_table() of {n:,} rows (i64, f64, i32, u8)",
                "run_query + to_arrow()", *bench.compare(native_arrow, adbc_arrow, n)),
            Row(f"pandas.read_sql of {n:,} rows through ADBC", "pandas.read_sql through vorn_driver",
                *bench.compare(pandas_dbapi, pandas_adbc, n)),
        ]
    finally:
        cur.close()
        adbc.close()
        dbapi.close()
        session.stop()


CASES = [Case("adbc", prepare, run)]
