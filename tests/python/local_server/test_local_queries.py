"""Multi-part results, errors, record names, GUIDs, cancel and concurrency."""

from __future__ import annotations

import struct
from typing import Iterator

import pytest
from local_wire import CANCEL, QUERY, RESULT, PONG, RawClient, decode_result, new_guid

from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(30)

FOREVER = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"


@pytest.fixture(scope="module")
def shared() -> Iterator[LocalServer]:
    with LocalServer() as srv:
        srv.execute("CREATE TABLE t (a i64, b \"text?\"); INSERT INTO t VALUES (1, 'x'), (2, NULL);"
                    "CREATE TABLE u (a i64);")
        yield srv


@pytest.fixture
def c(shared: LocalServer) -> Iterator[RawClient]:
    with RawClient(shared.address) as client:
        yield client.login()


def test_statements_give_parts_in_order_and_errors_do_not_stop_the_rest(c: RawClient) -> None:
    guid = "0123456789abcdef"
    parts = c.run("CREATE TABLE m (x i64); INSERT INTO m VALUES (4), (5);"
                  "SELECT x FROM m; SELECT * FROM missing; SELECT ';' AS \"s [text]\";", guid)
    assert [p.code for p in parts] == [0, 0, 0, 2220, 0]
    create, insert, rows, error, last = parts
    for empty in (create, insert):
        assert (empty.columns, empty.rows) == ([], [])
    assert rows.rows == [struct.pack("<q", 4), struct.pack("<q", 5)] and rows.record == "m"
    assert error.message == "no such table: missing"
    assert last.rows == [struct.pack("<II", 8, 1) + b";"]
    assert {p.guid for p in parts} == {guid}


@pytest.mark.parametrize(
    "sql, record",
    [
        ("SELECT * FROM t", "t"),
        ("select a from t as x where a > 0 order by a desc limit 1", "t"),
        ("SELECT x.a FROM main.t x", "t"),
        ('SELECT b FROM "t" WHERE b IS NULL', "t"),
        ("SELECT count(*) AS n FROM t", "t"),
        ("SELECT * FROM t, u", "result"),
        ("SELECT * FROM t JOIN u ON t.a = u.a", "result"),
        ("SELECT * FROM (SELECT a FROM t)", "result"),
        ("SELECT a FROM t UNION SELECT a FROM u", "result"),
        ("WITH q AS (SELECT a FROM t) SELECT a FROM q", "result"),
        ("SELECT 1 AS one", "result"),
    ],
)
def test_record_name(c: RawClient, sql: str, record: str) -> None:
    (part,) = c.run(sql, new_guid())
    assert part.code == 0, part.message
    assert part.record == record


@pytest.mark.parametrize("guid", ["00000000000000FF", "ff", "00000000000000fff", "0000000000000g00", ""])
def test_malformed_guid_gets_code_2000(c: RawClient, guid: str) -> None:
    (part,) = c.run("SELECT 1", guid)
    assert (part.code, part.message) == (2000, "GUID not valid or already in use")


def test_guid_of_a_running_query_is_refused_and_reusable_once_finished(shared: LocalServer) -> None:
    guid = new_guid()
    with RawClient(shared.address) as a, RawClient(shared.address) as b:
        a.login()
        b.login()
        slow = a.query(FOREVER, guid)
        shared.wait_for(lambda r: any(f.guid == guid for f in r.queries()))
        (part,) = b.run("SELECT 1", guid)  # another connection, same GUID
        assert part.code == 2000
        cancel = a.cancel(guid)
        got = {}
        for _ in range(2):
            f = a.read_frame()
            got[f.tag] = f
        assert got[cancel].body == b"\x01"
        (part,) = decode_result(got[slow].body)
        assert part.code == 1
        (part,) = b.run("SELECT 1 AS \"x [u8]\"", guid)
        assert part.code == 0


def test_cancel_of_unknown_query_answers_false(c: RawClient) -> None:
    tag = c.cancel(new_guid())
    f = c.read_frame()
    assert (f.opcode, f.tag, f.body) == (RESULT, tag, b"\x00")


def test_cancel_stops_the_rest_of_a_query_text(shared: LocalServer, c: RawClient) -> None:
    guid = new_guid()
    tag = c.query(f"SELECT vorn_sleep(30); INSERT INTO u VALUES (99)", guid)
    shared.wait_for(lambda r: r.queries() and r.queries()[-1].guid == guid)
    c.cancel(guid)
    frames = [c.read_frame() for _ in range(2)]
    (result,) = [f for f in frames if f.tag == tag]
    parts = decode_result(result.body)
    assert [p.code for p in parts] == [1]
    assert c.run("SELECT count(*) AS n FROM u WHERE a = 99", new_guid())[0].rows == [bytes(8)]


def test_fast_query_and_ping_are_answered_while_a_slow_one_runs(c: RawClient) -> None:
    slow_guid = new_guid()
    slow = c.query(FOREVER, slow_guid)
    fast = c.query('SELECT 42 AS "x [u8]"', new_guid())
    f = c.read_frame()
    assert f.tag == fast and decode_result(f.body)[0].rows == [b"\x2a\x00\x00\x00"]
    ping = c.ping()
    f = c.read_frame()
    assert (f.opcode, f.tag) == (PONG, ping)
    c.cancel(slow_guid)
    tags = {c.read_frame().tag for _ in range(2)}
    assert slow in tags


def test_reads_on_two_connections_run_at_the_same_time(shared: LocalServer) -> None:
    slow_guid = new_guid()
    with RawClient(shared.address) as a, RawClient(shared.address) as b:
        a.login()
        b.login()
        slow = a.query("SELECT a, vorn_sleep(30) FROM t", slow_guid)
        shared.wait_for(lambda r: any(f.guid == slow_guid for f in r.queries()))
        (part,) = b.run("SELECT a FROM t ORDER BY a")  # not held back by the sleeping read
        assert part.rows == [struct.pack("<q", 1), struct.pack("<q", 2)]
        cancel = a.cancel(slow_guid)
        got = {f.tag: f for f in (a.read_frame(), a.read_frame())}
        assert got[cancel].body == b"\x01"  # the slow one was still running
        assert decode_result(got[slow].body)[0].code == 1


def test_exec_time_and_guid_in_each_part(c: RawClient) -> None:
    parts = c.run("SELECT 1; SELECT vorn_sleep(0.01)", "00000000000000aa")
    assert [p.guid for p in parts] == ["00000000000000aa"] * 2
    assert parts[1].exec_time >= 10000  # microseconds


def test_record_of_queries_and_cancels(shared: LocalServer, c: RawClient) -> None:
    guid = new_guid()
    tag = c.query(FOREVER, guid)
    c.cancel(guid)
    c.read_frame()
    c.read_frame()
    cancels = shared.wait_for(lambda r: r.cancels(guid))
    assert len(cancels) == 1 and cancels[0].opcode == CANCEL
    (query,) = [f for f in shared.frames(QUERY) if f.guid == guid]
    assert (query.tag, query.sql) == (tag, FOREVER)
