"""A failed query raises RuntimeError with the error's display text, and
carries the error's category, kind, server code and text as attributes, by
every route a query takes (blocking, submitted, awaited)."""

from __future__ import annotations

import asyncio
from typing import Any, Callable, Optional

import pytest

import _vorn_driver_py as vd

pytestmark = pytest.mark.timeout(60)

T = "it's \u00e9 text"  # carried as the server sent it

# code, category, kind, message, detail: every error a server can report,
# then codes outside the table.
ERRORS = [
    (102, "Client", "QueryTooLong", "Client error: Query too long", None),
    (100, "Client", "SessionEnded", "Client error: Session ended (gracefully or not)", None),
    (101, "Client", "RequestAborted", "Client error: Request aborted", None),
    (1000, "Compile", "PlannerError", f"Compilation error: Planner error: {T}", T),
    (1001, "Compile", "UnknownUser", "Compilation error: Unknown user", None),
    (1, "Runtime", "Canceled", "Runtime error: Canceled", None),
    (3000, "Runtime", "InvalidArgs", f"Runtime error: {T}", T),
    (3001, "Runtime", "ResultOutOfRange", f"Runtime error: {T}", T),
    (2000, "Runtime", "InvalidGuid", "Runtime error: GUID not valid or already in use", None),
    (2001, "Runtime", "MemQuotaExceeded", "Runtime error: Memory quota exceeded", None),
    (2002, "Runtime", "MemTempExceeded", "Runtime error: Temporary buffer overflow", None),
    (2100, "External", "OrloConnectionFailed", "External error: ORLO server connection failed", None),
    (2101, "External", "OrloQueryLinkingFailed",
     "External error: Query function in ORLO has not been linked correctly", None),
    (2102, "External", "OrloNoDatabase", "External error: No ORLO database present", None),
    (2103, "External", "OrloUnknownTable", f"External error: Unknown ORLO table: {T}", T),
    (2200, "External", "MyExecuteFailed", f"External error: MySQL execute error: {T}", T),
    (2201, "External", "MyFetchFailed", f"External error: MySQL fetch error: {T}", T),
    (2210, "External", "PgExecuteFailed", f"External error: Postgres execute error: {T}", T),
    (2211, "External", "PgFetchFailed", f"External error: Postgres fetch error: {T}", T),
    (2220, "External", "SqliteExecuteFailed", f"External error: Sqlite execute error: {T}", T),
    (2221, "External", "SqliteFetchFailed", f"External error: Sqlite fetch error: {T}", T),
    (2230, "External", "OdbcExecuteFailed", f"External error: ODBC execute error: {T}", T),
    (2231, "External", "OdbcFetchFailed", f"External error: ODBC fetch error: {T}", T),
    (2300, "External", "MapExecError", f"External error: Map query execute error: {T}", T),
    (2, "Internal", "InternalError",
     f"Internal error: Internal error during query procesing: {T}", T),
    (4242, "Unknown", None, f"Unknown error: 4242 ({T})", T),
    (4294967295, "Unknown", None, f"Unknown error: -1 ({T})", T),
]


def sql_for(code: int) -> str:
    quoted = T.replace("'", "''")
    return f"SELECT 1; SELECT vorn_error({code}, '{quoted}'); SELECT vorn_error(1, '')"


def expect(error: BaseException, code: int, category: str, kind: Optional[str], message: str,
           detail: Optional[str]) -> None:
    assert type(error) is RuntimeError
    assert error.args == (message,)
    signed = code - 2**32 if code >= 2**31 else code
    got = (error.category, error.kind, error.code, error.detail)  # type: ignore[attr-defined]
    assert got == (category, kind, signed, detail)
    assert type(error.code) is int  # type: ignore[attr-defined]


def raised_by(call: Callable[[], Any]) -> BaseException:
    with pytest.raises(RuntimeError) as info:
        call()
    return info.value


def await_it(awaitable: Any) -> Callable[[], Any]:
    return lambda: asyncio.run(asyncio.wait_for(awaitable, 30))


@pytest.mark.parametrize("code, category, kind, message, detail", ERRORS,
                         ids=[f"{e[0]}-{e[2] or 'Unknown'}" for e in ERRORS])
def test_every_error_kind_by_every_route(connect, code, category, kind, message, detail):
    handle = connect()
    sql = sql_for(code)
    result, _ = handle.submit_query(sql)
    errors = [
        raised_by(lambda: handle.run_query(sql)),
        raised_by(lambda: result.get()),
        # the cached outcome: a new exception each time, with the same attributes
        raised_by(lambda: result.get()),
        raised_by(lambda: result.try_get()),
        raised_by(await_it(result.async_get())),
        raised_by(await_it(handle.async_run_query(sql))),
    ]
    assert len({id(e) for e in errors}) == len(errors)
    for error in errors:
        expect(error, code, category, kind, message, detail)


def test_errors_the_client_makes_carry_attributes_too(connect, server):
    handle = connect()
    result, _ = handle.submit_query("SELECT vorn_sleep(30)")
    server.wait_for(lambda rec: rec.queries())
    server.drop_connections()
    expect(raised_by(result.get), 101, "Client", "RequestAborted", "Client error: Request aborted", None)
    handle.stop()
    ended = ("Client", "SessionEnded", "Client error: Session ended (gracefully or not)", None)
    expect(raised_by(lambda: handle.run_query("SELECT 1")), 100, *ended)
    expect(raised_by(await_it(handle.async_run_query("SELECT 1"))), 100, *ended)


def test_an_empty_carried_text_is_an_empty_detail(connect):
    error = raised_by(lambda: connect().run_query("SELECT vorn_error(1000, '')"))
    expect(error, 1000, "Compile", "PlannerError", "Compilation error: Planner error: ", "")


def test_a_program_can_decide_on_the_kind(connect):
    handle = connect()
    attempts = []

    def run_with_retry(sql: str) -> list:
        for _ in range(3):
            attempts.append(sql)
            try:
                return handle.run_query(sql)
            except RuntimeError as err:
                if getattr(err, "kind", None) != "MemQuotaExceeded":
                    raise
        raise AssertionError("retried too often")

    with pytest.raises(RuntimeError) as info:
        run_with_retry("SELECT vorn_error(1000, 'bad plan')")
    assert info.value.kind == "PlannerError"  # type: ignore[attr-defined]
    assert len(attempts) == 1
    with pytest.raises(AssertionError):
        run_with_retry("SELECT vorn_error(2001, '')")
    assert len(attempts) == 4


@pytest.mark.parametrize("code", ["0", "'x'", "NULL"])
def test_vorn_error_refuses_what_is_not_an_error_code(connect, code):
    error = raised_by(lambda: connect().run_query(f"SELECT vorn_error({code}, 't')"))
    assert (error.category, error.kind) == ("Runtime", "InvalidArgs")  # type: ignore[attr-defined]
    assert "is not an error code" in str(error)
