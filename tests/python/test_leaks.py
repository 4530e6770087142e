"""No operation leaks: each runs many times while the Python blocks alive
and the reference counts of what it returns must stay flat (leak_check).
The server runs in another process so only the client is measured."""

from __future__ import annotations

import asyncio
import importlib.util
from typing import Any, Callable, Iterator

import pytest

import _vorn_driver_py as vd
import leak_check
from result_helpers import VALUES

pytestmark = pytest.mark.timeout(300)

# One column of every type, so every value converter runs.
ALL_TYPES_SQL = "SELECT " + ", ".join(
    f'{literal} AS "c{i} [{name}]"' for i, (name, literal, _) in enumerate(VALUES))
FIXED_SQL = 'SELECT 1 AS "a [i32]", 2.5 AS "b [f64]" UNION ALL SELECT 3, 4.5'


@pytest.fixture(scope="module")
def handle() -> Iterator[vd.SessionHandle]:
    for server in leak_check.server_process():
        session = vd.SessionConfig().host(server.address).user("o", "u", "p").build()
        assert session.status() is vd.SessionStatus.Connected
        yield session
        session.stop()


@pytest.fixture
def no_leak() -> Callable[..., None]:
    """no_leak(operation) runs it in batches and fails if it leaks."""
    return leak_check.assert_no_leak


def run_async(coro_fn: Callable[[], Any]) -> Callable[[], Any]:
    loop = asyncio.new_event_loop()

    def operation() -> Any:
        return loop.run_until_complete(coro_fn())
    return operation


def cancelled_await(handle: vd.SessionHandle) -> Callable[[], Any]:
    async def cancel_one() -> bool:
        task = asyncio.ensure_future(handle.async_run_query("SELECT vorn_sleep(0.05)"))
        await asyncio.sleep(0)
        task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            return True
        return False
    return run_async(cancel_one)


OPERATIONS = {
    "run_query": lambda h: lambda: h.run_query(FIXED_SQL),
    "run_query_error": lambda h: lambda: pytest.raises(RuntimeError, h.run_query, "SELECT * FROM nowhere"),
    "submit_and_get": lambda h: lambda: h.submit_query(FIXED_SQL)[0].get(),
    "try_get": lambda h: lambda: h.submit_query("SELECT 1")[0].try_get(),
    "status": lambda h: h.status,
    "cancel": lambda h: lambda: h.submit_query("SELECT vorn_sleep(0.001)")[1].cancel(),
    "async_run_query": lambda h: run_async(lambda: h.async_run_query(FIXED_SQL)),
    "async_status": lambda h: run_async(h.async_status),
    "async_submit_and_get": lambda h: run_async(lambda: _submit_then_get(h)),
    "async_cancel": lambda h: run_async(lambda: h.submit_query("SELECT 1")[1].async_cancel()),
    "cancelled_await": cancelled_await,
    "dropped_awaitable": lambda h: lambda: h.async_run_query("SELECT 1"),
}


async def _submit_then_get(h: vd.SessionHandle) -> Any:
    result, _ = await h.async_submit_query(FIXED_SQL)
    return await result.async_get()


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_session_operations_do_not_leak(handle: vd.SessionHandle, no_leak, name: str) -> None:
    operation = OPERATIONS[name](handle)
    runs = 50 if name == "cancelled_await" else 200
    no_leak(operation, runs=runs)


CONVERSIONS = {
    "to_list": lambda rows: rows.to_list,
    "to_bytes": lambda rows: rows.to_bytes,
    "iteration": lambda rows: lambda: list(rows),
    "next": lambda rows: lambda: next(iter(rows)),
    "row_type": lambda rows: lambda: (rows.row_type, rows.row_type.columns, len(rows), repr(rows)),
    "to_numpy": lambda rows: rows.to_numpy,
    "to_pandas": lambda rows: rows.to_pandas,
    "to_arrow": lambda rows: rows.to_arrow,
    "to_polars": lambda rows: rows.to_polars,
    # The capsules are released unconsumed here, as by a consumer that fails.
    "arrow_c_schema": lambda rows: or_error(rows.__arrow_c_schema__),
    "arrow_c_array": lambda rows: or_error(rows.__arrow_c_array__),
    "arrow_c_stream": lambda rows: or_error(rows.__arrow_c_stream__),
}
NEEDS = {"to_numpy": "numpy", "to_pandas": "pandas", "to_arrow": "pyarrow", "to_polars": "polars"}


def or_error(method: Callable[[], Any]) -> Callable[[], Any]:
    """The method's result, or the type of what it raised (an error path)."""
    def call() -> Any:
        try:
            return method()
        except Exception as err:  # noqa: BLE001 - the error path is measured too
            return type(err)
    return call


# pandas and polars over every type take minutes under tracemalloc; their
# per-value work is to_list's, measured over every type on its own.
CONVERSION_CASES = [(name, sql) for name in CONVERSIONS for sql in ("fixed", "all_types")
                    if (name, sql) not in {("to_pandas", "all_types"), ("to_polars", "all_types")}]


@pytest.mark.parametrize("name,sql", CONVERSION_CASES, ids=[f"{n}-{s}" for n, s in CONVERSION_CASES])
def test_conversions_do_not_leak(handle: vd.SessionHandle, no_leak, name: str, sql: str) -> None:
    sql = {"fixed": FIXED_SQL, "all_types": ALL_TYPES_SQL}[sql]
    if name in NEEDS and importlib.util.find_spec(NEEDS[name]) is None:
        pytest.skip(f"needs {NEEDS[name]}")
    [rows] = handle.run_query(sql)
    if name == "to_bytes" and sql == ALL_TYPES_SQL:
        with pytest.raises(Exception):
            rows.to_bytes()  # var-length rows have no packed form: the error path
        no_leak(lambda: pytest.raises(Exception, rows.to_bytes))
        return
    # polars fills caches of its own for a while (about 70 blocks over 90 runs
    # on a loaded machine); 60 runs a batch keep that well under the limit a
    # leak of one block per run would pass.
    runs = {"to_pandas": 30, "to_polars": 60}.get(name, 200)
    no_leak(CONVERSIONS[name](rows), runs=runs)


def test_the_check_catches_a_leak() -> None:
    kept = []
    with pytest.raises(AssertionError, match="live blocks"):
        leak_check.assert_no_leak(lambda: kept.append(object()))
    kept.clear()
    singleton = object()
    with pytest.raises(AssertionError, match="reference counts"):
        leak_check.assert_no_leak(lambda: (kept.append(singleton), singleton)[1])
