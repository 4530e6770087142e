"""The Database API package (vorn_driver) against the native calls it wraps:

- cursor.execute + fetchall() of 1,000,000 rows (i64, f64, i32, u8) against
  run_query + to_list() of the same rows;
- cursor.execute + fetch_arrow_table() against run_query + to_arrow();
- executemany of 10,000 small statements (rendered parameters, one-row
  answers) against the same statements run one by one with execute.
"""

from __future__ import annotations

from typing import List

from harness import Bench, Case, Result, Row
from result_bodies import Catalogue, fixed_rows_body, single_row_body

ROWS_SQL = "SELECT id, value, count, flag FROM dbapi_rows"
SMALL_SQL = "SELECT id, value, name FROM one_row WHERE id = %s"


def _rows(quick: bool) -> int:
    return 10_000 if quick else 1_000_000


def _statements(quick: bool) -> int:
    return 200 if quick else 10_000


def prepare(catalogue: Catalogue, quick: bool) -> None:
    catalogue.add(ROWS_SQL, fixed_rows_body(_rows(quick)))
    body = single_row_body()
    for i in range(_statements(quick)):
        catalogue.add(SMALL_SQL % i, body)


def run(bench: Bench) -> List[Result]:
    import vorn_driver

    n, count = _rows(bench.quick), _statements(bench.quick)
    session = bench.session()
    conn = vorn_driver.connect(hosts=bench.address, org="bench", user="bench", password="")
    cur = conn.cursor()
    params = [(i,) for i in range(count)]
    assert cur.execute(ROWS_SQL).fetchall() == session.run_query(ROWS_SQL)[0].to_list()
    cur.executemany(SMALL_SQL, params)  # raises if any statement missed the catalogue

    def native_list() -> None:
        session.run_query(ROWS_SQL)[0].to_list()

    def cursor_fetchall() -> None:
        cur.execute(ROWS_SQL).fetchall()

    def native_arrow() -> None:
        session.run_query(ROWS_SQL)[0].to_arrow()

    def cursor_arrow() -> None:
        cur.execute(ROWS_SQL).fetch_arrow_table()

    def one_by_one() -> None:
        for p in params:
            cur.execute(SMALL_SQL, p)

    def many() -> None:
        cur.executemany(SMALL_SQL, params)

    try:
        return [
            Row(f"cursor.execute + fetchall() of {n:,} rows (i64, f64, i32, u8)",
                "run_query + to_list()", *bench.compare(native_list, cursor_fetchall, n)),
            Row(f"cursor.execute + fetch_arrow_table() of {n:,} rows", "run_query + to_arrow()",
                *bench.compare(native_arrow, cursor_arrow, n)),
            Row(f"executemany of {count:,} one-row statements", "execute of each, one by one",
                *bench.compare(one_by_one, many, count)),
        ]
    finally:
        conn.close()
        session.stop()


CASES = [Case("dbapi", prepare, run)]
