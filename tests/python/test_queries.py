"""Running and submitting queries: results, error parts, the text limit,
ResultHandle and CancelHandle, and what waiting callers get when the
session stops or reconnects."""

from __future__ import annotations

import pytest

import _vorn_driver_py as vd

pytestmark = pytest.mark.timeout(60)

SESSION_ENDED = "Client error: Session ended (gracefully or not)"
REQUEST_ABORTED = "Client error: Request aborted"
CANCELED = "Runtime error: Canceled"
LIMIT = 1048576


def test_one_rows_object_per_part_in_order(connect):
    rows = connect().run_query("SELECT 1 AS a; SELECT 2 AS b UNION ALL SELECT 3")
    assert [type(r) for r in rows] == [vd.Rows, vd.Rows]
    assert [len(r) for r in rows] == [1, 2]
    assert rows[1].to_list() == [(2,), (3,)]


def test_first_error_part_wins(connect):
    handle = connect()
    with pytest.raises(RuntimeError) as info:
        handle.run_query("SELECT 1; SELECT * FROM missing; SELECT * FROM also_missing")
    assert info.value.args == ("External error: Sqlite execute error: no such table: missing",)


def test_zero_parts_give_an_empty_list(connect):
    assert connect().run_query("") == []


def test_text_limit_counts_bytes(connect, server):
    handle = connect()
    padded = "SELECT 1" + " " * (LIMIT - 8)
    assert len(handle.run_query(padded)) == 1
    for text in ["SELECT 1" + " " * (LIMIT - 7), "é" * (LIMIT // 2 + 1)]:
        length = len(text.encode())
        for call in (handle.run_query, handle.submit_query):
            with pytest.raises(ValueError) as info:
                call(text)
            assert info.value.args == (f"SQL query too long: {length}",)
    handle.run_query("SELECT 'after'")
    assert [len(q.sql) for q in server.record.queries()] == [LIMIT, len("SELECT 'after'")]


def test_submit_returns_handles_and_try_get_waits_for_nothing(connect, server):
    handle = connect()
    pair = handle.submit_query("SELECT vorn_sleep(30)")
    assert type(pair) is tuple and len(pair) == 2
    result, canceller = pair
    assert (type(result), type(canceller)) == (vd.ResultHandle, vd.CancelHandle)
    assert result.try_get() is None
    assert canceller.cancel() is None
    with pytest.raises(RuntimeError, match=f"^{CANCELED}$"):
        result.get()
    # the error is cached: every reading method raises it again
    for read in (result.get, result.try_get, result.get):
        with pytest.raises(RuntimeError, match=f"^{CANCELED}$"):
            read()
    query = server.record.queries()[0]
    assert [c.guid for c in server.record.cancels()] == [query.guid]


def test_result_is_cached_and_served_as_new_rows(connect):
    result, canceller = connect().submit_query("SELECT 7 AS x")
    first = result.get()
    second = result.try_get()
    third = result.get()
    assert first is not second and first[0] is not second[0] and third[0] is not first[0]
    assert first[0].to_list() == second[0].to_list() == third[0].to_list() == [(7,)]
    assert canceller.cancel() is None  # already done: nothing changes
    assert result.get()[0].to_list() == [(7,)]


def test_result_outlives_its_session(connect):
    handle = connect()
    result, _ = handle.submit_query("SELECT 5")
    result.get()
    handle.stop()
    del handle
    assert result.get()[0].to_list() == [(5,)]


def test_stop_answers_waiting_queries_with_session_ended(connect, server):
    handle = connect()
    result, _ = handle.submit_query("SELECT vorn_sleep(30)")
    server.wait_for(lambda rec: rec.queries())
    handle.stop()
    with pytest.raises(RuntimeError, match=r"^Client error: Session ended \(gracefully or not\)$"):
        result.get()
    # submitted while idle: the handles come back, the result is the same error
    late, canceller = handle.submit_query("SELECT 1")
    with pytest.raises(RuntimeError) as info:
        late.get()
    assert str(info.value) == SESSION_ENDED
    with pytest.raises(RuntimeError) as info:
        handle.run_query("SELECT 1")
    assert str(info.value) == SESSION_ENDED
    assert server.record.cancels() == []


def test_reconnect_aborts_waiting_queries(connect, server):
    handle = connect()
    result, _ = handle.submit_query("SELECT vorn_sleep(30)")
    server.wait_for(lambda rec: rec.queries())
    server.drop_connections()
    with pytest.raises(RuntimeError) as info:
        result.get()
    assert str(info.value) == REQUEST_ABORTED
    with pytest.raises(RuntimeError, match=f"^{REQUEST_ABORTED}$"):
        result.try_get()
    assert handle.status() is vd.SessionStatus.Connected
    assert handle.run_query("SELECT 1")[0].to_list() == [(1,)]
