"""The ADBC driver through the Python driver manager's DB-API: every column
type as Rows.to_arrow() gives it, multi-part results, pandas and Polars on
the Arrow path, every error kind with the class vorn_driver raises, cancel
from another thread, and the library beside the module in one process, at
exit and across fork."""

from __future__ import annotations

import textwrap
import threading
import time
from typing import Any, Dict, Iterator, Optional

import pytest

import _vorn_driver_py as vd
import vorn_driver
from child_process import bound, python_argv, run
from result_helpers import VALUES, Querier, querier  # noqa: F401 (fixture)
from test_query_errors import ERRORS, T, sql_for
from vorn_driver._errors import error_class
from vorn_local import LocalServer

pa = pytest.importorskip("pyarrow")
adbc_manager = pytest.importorskip("adbc_driver_manager")
import adbc_driver_vorn  # noqa: E402 - needs the driver manager
import adbc_driver_vorn.dbapi  # noqa: E402

pytestmark = pytest.mark.timeout(120)


def uri_of(server: LocalServer, credentials: str = "org:user:pw", query: str = "connect_timeout=5") -> str:
    return f"vorn://{credentials}@{server.address}?{query}"


@pytest.fixture
def adbc(querier: Querier) -> Iterator[Any]:  # noqa: F811
    """An ADBC DB-API connection to the querier's server."""
    with adbc_driver_vorn.dbapi.connect(uri_of(querier.server)) as conn:
        yield conn


def fetched(conn: Any, sql: str, how: str) -> Any:
    with conn.cursor() as cur:
        cur.execute(sql)
        if how == "fetch_arrow_table":
            return cur.fetch_arrow_table()
        return cur.fetch_record_batch().read_all()


ALL_TYPES_SQL = ("SELECT " + ", ".join(f'{lit} AS "v{i} [{name}]", {lit} AS "n{i} [{name}?]"'
                                       for i, (name, lit, _) in enumerate(VALUES))
                 + " UNION ALL SELECT " + ", ".join(f"{lit}, NULL" for _, lit, _ in VALUES))


@pytest.mark.parametrize("how", ["fetch_arrow_table", "fetch_record_batch"])
def test_every_type_with_nulls_equals_rows_to_arrow(querier: Querier, adbc: Any, how: str) -> None:  # noqa: F811
    expected = querier.rows(ALL_TYPES_SQL).to_arrow()
    table = fetched(adbc, ALL_TYPES_SQL, how)
    assert table.schema.equals(expected.schema, check_metadata=True)
    assert table.equals(expected)


def test_description_and_fetchall_follow_the_arrow_data(querier: Querier, adbc: Any) -> None:  # noqa: F811
    sql = "SELECT 1 AS \"a [i32]\", 'x' AS \"b [text?]\" UNION ALL SELECT 2, NULL"
    with adbc.cursor() as cur:
        cur.execute(sql)
        assert [(d[0], d[1]) for d in cur.description] == [("a", pa.int32()), ("b", pa.string())]
        assert cur.fetchall() == querier.rows(sql).to_list() == [(1, "x"), (2, None)]


def test_parts_without_columns_are_left_out_and_the_rest_concatenated(adbc: Any) -> None:
    sql = ('CREATE TABLE IF NOT EXISTS adbc_t (a i64); SELECT 1 AS "a [i64]"; '
           'DELETE FROM adbc_t; SELECT NULL AS "a [i64?]"')
    table = fetched(adbc, sql, "fetch_arrow_table")
    assert table.column("a").to_pylist() == [1, None]
    assert table.schema.field("a").nullable
    assert fetched(adbc, "DELETE FROM adbc_t", "fetch_arrow_table").num_columns == 0


def test_parts_that_disagree_fail_naming_both(adbc: Any) -> None:
    with adbc.cursor() as cur, pytest.raises(adbc_manager.ProgrammingError) as info:
        cur.execute('SELECT 1 AS "a [i64]"; SELECT 1 AS "a [i32]"')
    assert info.value.sqlstate == "0A000"
    assert "parts 1 and 2" in str(info.value)


def test_pandas_and_polars_read_through_adbc(querier: Querier, adbc: Any) -> None:  # noqa: F811
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    sql = "SELECT 1 AS \"a [i32]\", 'x' AS \"b [text?]\" UNION ALL SELECT 2, NULL"
    expected = querier.rows(sql).to_arrow()
    pd.testing.assert_frame_equal(pd.read_sql(sql, adbc), expected.to_pandas())
    frame = pl.read_database(sql, adbc)
    assert frame.equals(pl.from_arrow(expected))
    by_uri = pl.read_database_uri(sql, uri_of(querier.server), engine="adbc")
    assert by_uri.equals(frame)


# The SQLSTATE of every error kind; the class is vorn_driver's, but for the
# Unknown category, whose bare DatabaseError no ADBC status gives.
SQLSTATES = {"QueryTooLong": "54000", "SessionEnded": "08006", "RequestAborted": "08006",
             "PlannerError": "42000", "UnknownUser": "42000", "Canceled": "57014",
             "InvalidArgs": "22023", "ResultOutOfRange": "22003", "InvalidGuid": "HY000",
             "MemQuotaExceeded": "53200", "MemTempExceeded": "53200",
             "OrloConnectionFailed": "08001", "InternalError": "XX000", None: "HY000"}


@pytest.mark.parametrize("code, category, kind, message, detail", ERRORS,
                         ids=[f"{e[0]}-{e[2] or 'Unknown'}" for e in ERRORS])
def test_every_error_kind_raises_vorn_drivers_class(adbc: Any, code: int, category: str,
                                                    kind: Optional[str], message: str,
                                                    detail: Optional[str]) -> None:
    with adbc.cursor() as cur, pytest.raises(adbc_manager.Error) as info:
        cur.execute(sql_for(code))
    error = info.value
    expected = error_class(category, kind).__name__
    assert type(error).__name__ == (expected if category != "Unknown" else "OperationalError")
    assert error.sqlstate == SQLSTATES.get(kind, "HV000")
    assert message in str(error)
    details = {(k.decode() if isinstance(k, bytes) else k): v for k, v in error.details}
    signed = code - 2**32 if code >= 2**31 else code
    assert {k: v.decode() for k, v in details.items() if k != "vorn.query_guid"} == {
        "vorn.category": category, "vorn.kind": kind or "", "vorn.code": str(signed),
        "vorn.detail": detail or ""}
    assert len(details["vorn.query_guid"]) == 16
    int(details["vorn.query_guid"], 16)


def test_connecting_fails_as_vorn_driver_says(querier: Querier) -> None:  # noqa: F811
    with LocalServer(users=["org:user:pw"]) as strict:
        with pytest.raises(adbc_manager.ProgrammingError) as refused:
            adbc_driver_vorn.dbapi.connect(uri_of(strict, "org:user:wrong-pw"))
        assert refused.value.sqlstate == "28000"
        assert "wrong-pw" not in str(refused.value)
        address = strict.address
    with pytest.raises(adbc_manager.OperationalError) as unreachable:
        adbc_driver_vorn.dbapi.connect(f"vorn://org:user:pw@{address}?connect_max_retry_count=0")
    assert unreachable.value.sqlstate == "08001"
    with pytest.raises(adbc_manager.NotSupportedError, match="'colour'"):
        adbc_driver_vorn.dbapi.connect(uri_of(querier.server, query="colour=red"))
    with adbc_driver_vorn.dbapi.connect(uri_of(querier.server)) as conn:
        with pytest.raises(adbc_manager.NotSupportedError, match="autocommit"):
            conn.adbc_connection.set_autocommit(False)


def test_cancel_from_another_thread(querier: Querier, adbc: Any) -> None:  # noqa: F811
    cur = adbc.cursor()
    outcome: Dict[str, Any] = {}

    def execute() -> None:
        try:
            cur.execute("SELECT vorn_sleep(60)")
        except Exception as e:  # noqa: BLE001 - the test looks at it
            outcome["error"] = e

    worker = threading.Thread(target=execute)
    started = time.monotonic()
    worker.start()
    querier.server.wait_for(lambda record: any(f.sql == "SELECT vorn_sleep(60)"
                                               for f in record.queries()), timeout=bound(10))
    deadline = time.monotonic() + bound(10)
    while worker.is_alive() and time.monotonic() < deadline:
        cur.adbc_cancel()
        worker.join(0.05)
    assert not worker.is_alive()
    assert time.monotonic() - started < bound(30)  # far from the query's 60 s
    assert type(outcome["error"]).__name__ == "OperationalError"
    assert outcome["error"].sqlstate == "57014"
    cur.execute("SELECT 3 AS n")
    assert cur.fetchall() == [(3,)]
    cur.close()


def test_the_module_and_the_library_in_one_process(querier: Querier, adbc: Any) -> None:  # noqa: F811
    with vorn_driver.connect(uri_of(querier.server)) as native_conn:
        errors = []

        def loop(run: Any) -> None:
            try:
                for n in range(20):
                    assert run(n) == [(n,)]
            except Exception as e:  # noqa: BLE001
                errors.append(e)

        def by_module(n: int) -> Any:
            cur = native_conn.cursor()
            cur.execute(f'SELECT {n} AS "n [i64]"')
            return cur.fetchall()

        def by_library(n: int) -> Any:
            with adbc.cursor() as cur:
                cur.execute(f'SELECT {n} AS "n [i64]"')
                return cur.fetchall()

        threads = [threading.Thread(target=loop, args=(run,)) for run in (by_module, by_library)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(bound(60))
        assert not errors


def test_driver_path_info_and_reexport() -> None:
    import vorn_driver.adbc as reexported

    assert reexported.connect is adbc_driver_vorn.dbapi.connect
    assert reexported.driver_path() == adbc_driver_vorn.driver_path()
    assert adbc_driver_vorn.driver_path().endswith("libadbc_driver_vorn.so")


def test_get_info(adbc: Any) -> None:
    info = adbc.adbc_get_info()
    assert info["vendor_name"] == "VORN"
    assert info["driver_name"] == "ADBC driver for VORN"
    assert info["driver_version"] == vd.__version__
    assert info["driver_adbc_version"] == 1001000


CHILD = """
    import os, sys, threading
    import adbc_driver_manager
    import adbc_driver_vorn.dbapi
    uri = sys.argv[1]
    conn = adbc_driver_vorn.dbapi.connect(uri)
    def query(sql):
        with conn.cursor() as cur:
            cur.execute(sql)
            return cur.fetchall()
"""


EXIT_IN_FLIGHT = textwrap.dedent(CHILD) + textwrap.dedent("""
    threading.Thread(target=query, args=("SELECT vorn_sleep(60)",), daemon=True).start()
    threading.Event().wait(0.5)
    print("exiting", flush=True)
""")


def test_exit_with_a_query_in_flight(querier: Querier) -> None:  # noqa: F811
    proc = run(python_argv(EXIT_IN_FLIGHT, uri_of(querier.server)), bound(30))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "exiting"


def test_a_forked_child_gets_a_fresh_engine(querier: Querier) -> None:  # noqa: F811
    code = textwrap.dedent(CHILD) + textwrap.dedent("""
        assert query('SELECT 1 AS "n [i64]"') == [(1,)]
        pid = os.fork()
        if pid == 0:
            try:
                try:  # the parent's session is not the child's
                    query("SELECT 9")
                    os._exit(5)
                except adbc_driver_manager.OperationalError:
                    pass
                fresh = adbc_driver_vorn.dbapi.connect(uri)
                with fresh.cursor() as cur:
                    cur.execute('SELECT 2 AS "n [i64]"')
                    ok = cur.fetchall() == [(2,)]
                os._exit(0 if ok else 3)
            except BaseException:
                os._exit(4)
        _, status = os.waitpid(pid, 0)
        assert query('SELECT 3 AS "n [i64]"') == [(3,)]
        print(os.waitstatus_to_exitcode(status), flush=True)
    """)
    proc = run(python_argv(code, uri_of(querier.server)), bound(60))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "0", proc.stderr
