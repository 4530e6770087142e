"""The Database API itself, against the local server: module globals, the
connection and cursor methods, `description` of every column type, the error
hierarchy and the mapping of every server error, closed objects, connection
options, cancel, and a connection shared by threads."""

from __future__ import annotations

import logging
import threading
import time
import traceback

import pytest

import vorn_driver as db
from vorn_driver._dsn import connect_settings
from vorn_local import LocalServer
from vorn_local.coltypes import TYPES

pytestmark = pytest.mark.timeout(60)

FAST = {"connect_timeout": 2, "connect_backoff_base_duration": 0.01, "connect_backoff_max_duration": 0.05}


@pytest.fixture
def conn(server):
    with db.connect(hosts=server.address, **FAST) as connection:
        yield connection


@pytest.fixture(scope="module")
def demo_server():
    with LocalServer(demo=True) as srv:
        yield srv


def test_module_globals():
    assert (db.apilevel, db.threadsafety, db.paramstyle) == ("2.0", 2, "pyformat")


HIERARCHY = [
    (db.Warning, Exception), (db.Error, Exception), (db.InterfaceError, db.Error),
    (db.DatabaseError, db.Error), (db.DataError, db.DatabaseError),
    (db.OperationalError, db.DatabaseError), (db.IntegrityError, db.DatabaseError),
    (db.InternalError, db.DatabaseError), (db.ProgrammingError, db.DatabaseError),
    (db.NotSupportedError, db.DatabaseError),
]


@pytest.mark.parametrize("cls, base", HIERARCHY, ids=[c.__name__ for c, _ in HIERARCHY])
def test_error_hierarchy_also_on_the_connection(conn, cls, base):
    assert issubclass(cls, base)
    assert getattr(conn, cls.__name__) is cls
    assert not issubclass(db.Warning, db.Error)


def test_connection_methods(conn):
    assert conn.autocommit is True
    assert conn.commit() is None
    with pytest.raises(db.NotSupportedError):
        conn.rollback()
    cur = conn.cursor()
    assert cur.connection is conn
    for name in ("fetchone", "fetchmany", "fetchall", "nextset", "setinputsizes", "setoutputsize",
                 "callproc", "close", "execute", "executemany", "cancel", "fetch_arrow_table",
                 "fetch_record_batch", "fetch_df", "fetch_polars"):
        assert callable(getattr(cur, name))
    assert cur.setinputsizes([10]) is None and cur.setoutputsize(10, 0) is None
    with pytest.raises(db.NotSupportedError):
        cur.callproc("p")


def test_fetch_and_position(conn):
    cur = conn.cursor()
    assert cur.description is None and cur.rowcount == -1 and cur.arraysize == 1
    with pytest.raises(db.ProgrammingError, match="no result set"):
        cur.fetchone()
    assert cur.execute("WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 7) "
                       "SELECT v FROM s") is cur
    assert cur.rowcount == 7
    assert cur.fetchone() == (1,)
    assert cur.fetchmany() == [(2,)]
    cur.arraysize = 3
    assert cur.fetchmany() == [(3,), (4,), (5,)]
    assert cur.fetchmany(5) == [(6,), (7,)]
    assert cur.fetchmany(5) == [] and cur.fetchone() is None and cur.fetchall() == []
    cur.execute("SELECT 1 AS a UNION ALL SELECT 2")
    assert list(cur) == [(1,), (2,)]
    cur.execute("SELECT 1 AS a UNION ALL SELECT 2 UNION ALL SELECT 3")
    assert cur.fetchone() == (1,) and cur.fetchall() == [(2,), (3,)] and cur.rownumber == 3


def test_fetchall_gives_what_to_list_gives(demo_server):
    with db.connect(hosts=demo_server.address, **FAST) as demo:
        cur = demo.cursor()
        cur.execute("SELECT * FROM all_types_null")
        assert cur.fetchall() == demo.session.run_query("SELECT * FROM all_types_null")[0].to_list()


def test_statements_without_rows_and_several_results(conn):
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (a i64, b \"text?\"); INSERT INTO t VALUES (1, 'x'), (2, NULL); "
                "SELECT a, b FROM t ORDER BY a; SELECT count(*) AS n FROM t")
    assert cur.description is None and cur.rowcount == -1
    with pytest.raises(db.ProgrammingError):
        cur.fetchall()
    assert cur.nextset() is True and cur.description is None
    assert cur.nextset() is True
    assert [d[:2] for d in cur.description] == [("a", "i64"), ("b", "text")]
    assert cur.rowcount == 2 and cur.fetchall() == [(1, "x"), (2, None)]
    assert cur.nextset() is True and cur.fetchall() == [(2,)]
    assert cur.nextset() is None


def test_a_failing_part_raises_and_leaves_no_result(conn):
    cur = conn.cursor()
    cur.execute("SELECT 1 AS a")
    with pytest.raises(db.OperationalError, match="no such table"):
        cur.execute("SELECT 1 AS a; SELECT * FROM missing; SELECT 2 AS b")
    assert cur.description is None
    with pytest.raises(db.ProgrammingError):
        cur.fetchall()


@pytest.mark.parametrize("size", [0, 1, 2, "x", 1.0, -1, True])
def test_fetchmany_takes_a_non_negative_size_and_arraysize_a_positive_one(conn, size):
    cur = conn.cursor()
    cur.execute("SELECT 1 AS a UNION ALL SELECT 2 UNION ALL SELECT 3")
    good = type(size) is int and size >= 0
    if good:
        assert cur.fetchmany(size) == [(1,), (2,)][:size]
    else:
        with pytest.raises(db.ProgrammingError, match=r"fetchmany\(\): size must be"):
            cur.fetchmany(size)
    if good and size > 0:
        cur.arraysize = size
        assert cur.arraysize == size
    else:
        with pytest.raises(db.ProgrammingError, match="arraysize must be a positive int"):
            cur.arraysize = size
        assert cur.arraysize == 1
    assert cur.fetchall() == [(1,), (2,), (3,)][size if good else 0:]


QUERY_LIMIT = 1 << 20  # bytes of UTF-8 the native module sends


def select_of_bytes(size: int) -> str:
    """A statement of exactly `size` bytes of UTF-8 (two per 'é')."""
    head, tail = "SELECT '", "' AS v"
    body = size - len(head) - len(tail)
    return head + "\u00e9" * (body // 2) + "x" * (body % 2) + tail


# Operations that fail on the client: each leaves no result, sends nothing.
CLIENT_FAILURES = [
    ("SELECT %s", (1, 2), "1 placeholders but 2 parameters"),
    ("SELECT %s", (object(),), "parameters of type object"),
    ("SELECT %s", ("\ud800",), "lone surrogate"),
    ("SELECT '\ud800' AS v", None, "operation must be valid Unicode"),
    (select_of_bytes(QUERY_LIMIT + 1), None, f"SQL query too long: {QUERY_LIMIT + 1}$"),
    ("SELECT %s AS v", ("x" * QUERY_LIMIT,), f"SQL query too long: {QUERY_LIMIT + 14}$"),
    (b"SELECT 1", None, "must be a str"),
]


@pytest.mark.parametrize("operation, parameters, message", CLIENT_FAILURES,
                         ids=["count", "type", "surrogate-parameter", "surrogate", "long", "long-parameter",
                              "bytes"])
def test_a_failed_execute_raises_programming_error_and_leaves_no_result(conn, server, operation, parameters,
                                                                        message):
    cur = conn.cursor()
    cur.execute("SELECT 1 AS a UNION ALL SELECT 2")
    with pytest.raises(db.ProgrammingError, match=message) as info:
        cur.execute(operation, parameters)
    assert not isinstance(info.value.__cause__, UnicodeError)
    assert (cur.description, cur.rowcount, cur.rownumber) == (None, -1, None)
    for fetch in (cur.fetchone, cur.fetchall, cur.fetchmany, cur.fetch_arrow_table):
        with pytest.raises(db.ProgrammingError, match="no result set"):
            fetch()
    assert [q.sql for q in server.record.queries()] == ["SELECT 1 AS a UNION ALL SELECT 2"]


def test_a_query_text_of_the_limit_is_sent(conn):
    text = select_of_bytes(QUERY_LIMIT)
    assert len(text.encode()) == QUERY_LIMIT
    assert conn.cursor().execute(text).fetchall() == [(text[8:-6],)]


@pytest.mark.parametrize("bad", [0, 1, 2])
def test_executemany_sends_nothing_when_one_statement_cannot_be_sent(conn, server, bad):
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (a text)")
    values = [("a",), ("b",), ("c",)]
    values[bad] = ("x" * QUERY_LIMIT,)
    with pytest.raises(db.ProgrammingError, match=f"^parameters at index {bad}: SQL query too long: "):
        cur.executemany("INSERT INTO t VALUES (%s)", values)
    with pytest.raises(db.ProgrammingError, match="^parameters at index 1: .*lone surrogate"):
        cur.executemany("INSERT INTO t VALUES (%s)", [("a",), ("\ud800",)])
    assert [q.sql for q in server.record.queries()] == ["CREATE TABLE t (a text)"]
    assert cur.execute("SELECT count(*) AS n FROM t").fetchall() == [(0,)]


def test_type_objects_are_unhashable_and_type_codes_hash_as_their_names(demo_server):
    for type_object in (db.STRING, db.BINARY, db.NUMBER, db.DATETIME, db.ROWID):
        with pytest.raises(TypeError, match="unhashable"):
            hash(type_object)
    assert db.NUMBER == "i64" and "i64" == db.NUMBER and db.NUMBER != "text" and db.NUMBER == db.NUMBER
    with db.connect(hosts=demo_server.address, **FAST) as demo:
        description = demo.cursor().execute("SELECT * FROM all_types").description
    names = {name: name for name in TYPES}
    for _, type_code, *_ in description[1:]:
        assert names[type_code] == type_code and hash(type_code) == hash(str(type_code))
        assert {str(type_code)} == {type_code} and repr(type_code) == repr(str(type_code))


# Which type object each column type's code equals.
TYPE_OBJECTS = {"text": db.STRING, "blob": db.BINARY, "epoch": db.DATETIME, "ts": db.DATETIME,
                "tp": db.DATETIME, "bool": db.NUMBER, "f32": db.NUMBER, "f64": db.NUMBER}
TYPE_OBJECTS.update({f"{s}{w}": db.NUMBER for s in "iu" for w in (8, 16, 32, 64)})
TYPE_OBJECTS.update({f"{g}{s}": db.BINARY for g in ("", "g")
                     for s in ("line", "polygon", "mpoint", "mline", "mpolygon")})


@pytest.mark.parametrize("table, nullable", [("all_types", False), ("all_types_null", True)])
def test_description_of_every_column_type(demo_server, table, nullable):
    with db.connect(hosts=demo_server.address, **FAST) as demo:
        cur = demo.cursor()
        cur.execute(f"SELECT * FROM {table}")
        description = cur.description[1:]
    assert len(description) == len(TYPES) == 50
    for name, type_code, display, size, precision, scale, null_ok in description:
        t = TYPES[type_code]
        assert name == f"c_{type_code}"
        assert (display, precision, scale, null_ok) == (None, None, None, nullable)
        assert size == (None if t.varlen else t.size)
        matches = [o for o in (db.STRING, db.BINARY, db.NUMBER, db.DATETIME, db.ROWID) if type_code == o]
        assert matches == ([TYPE_OBJECTS[type_code]] if type_code in TYPE_OBJECTS else []), type_code
        assert (db.STRING != type_code) == (db.STRING is not TYPE_OBJECTS.get(type_code))


def test_executemany_runs_everything_and_raises_the_first_failure(conn, server):
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (a i64)")
    cur.executemany("INSERT INTO t VALUES (%s)", [(i,) for i in range(50)])
    assert cur.description is None and cur.rowcount == -1
    cur.execute("SELECT count(*) AS n, sum(a) AS s FROM t")
    assert cur.fetchall() == [(50, sum(range(50)))]
    with pytest.raises(db.ProgrammingError) as info:
        cur.executemany("INSERT INTO t SELECT %(v)s", [{"v": 1}, {"v": 2}, {"w": 3}])
    assert "'v'" in str(info.value)
    with pytest.raises(db.DataError) as info:
        cur.executemany("SELECT vorn_error(%s, 'e') AS x; INSERT INTO t VALUES (%s)",
                        [(3000, 100), (2001, 101), (3001, 102)])
    assert info.value.code == 3000
    cur.execute("SELECT a FROM t WHERE a >= 100 ORDER BY a")
    assert cur.fetchall() == [(100,), (101,), (102,)]  # every statement ran
    frames = server.record.queries()
    assert len(frames) == len(set(f.guid for f in frames))


# category/kind -> class, through the server's own errors.
MAPPED = [
    (1000, db.ProgrammingError, "Compile", "PlannerError"),
    (1001, db.ProgrammingError, "Compile", "UnknownUser"),
    (102, db.ProgrammingError, "Client", "QueryTooLong"),
    (100, db.OperationalError, "Client", "SessionEnded"),
    (101, db.OperationalError, "Client", "RequestAborted"),
    (1, db.OperationalError, "Runtime", "Canceled"),
    (2001, db.OperationalError, "Runtime", "MemQuotaExceeded"),
    (2002, db.OperationalError, "Runtime", "MemTempExceeded"),
    (3000, db.DataError, "Runtime", "InvalidArgs"),
    (3001, db.DataError, "Runtime", "ResultOutOfRange"),
    (2103, db.OperationalError, "External", "OrloUnknownTable"),
    (2220, db.OperationalError, "External", "SqliteExecuteFailed"),
    (2, db.InternalError, "Internal", "InternalError"),
    (4242, db.DatabaseError, "Unknown", None),
]


@pytest.mark.parametrize("code, cls, category, kind", MAPPED, ids=[str(m[0]) for m in MAPPED])
def test_query_errors_map_by_category_and_kind(conn, code, cls, category, kind):
    cur = conn.cursor()
    with pytest.raises(db.DatabaseError) as info:
        cur.execute("SELECT vorn_error(%s, %s) AS x", (code, "d"))
    err = info.value
    assert type(err) is cls
    assert (err.category, err.kind) == (category, kind)
    assert err.code == code
    cause = err.__cause__
    assert type(cause) is RuntimeError and err.args == cause.args and err.detail == cause.detail


def test_closed_objects_raise_interface_error(server):
    conn = db.connect(hosts=server.address, **FAST)
    cur = conn.cursor()
    cur.execute("SELECT 1 AS a")
    cur.close()
    cur.close()
    for call in (lambda: cur.execute("SELECT 1"), cur.fetchone, cur.fetchall, cur.nextset,
                 cur.fetch_arrow_table):
        with pytest.raises(db.InterfaceError, match="cursor is closed"):
            call()
    other = conn.cursor()
    with conn:
        pass
    conn.close()  # idempotent
    assert conn.closed
    for call in (conn.cursor, conn.commit, conn.rollback, lambda: other.execute("SELECT 1"),
                 lambda: conn.session):
        with pytest.raises(db.InterfaceError, match="connection is closed"):
            call()
    wait = time.monotonic() + 5
    while not all(c.closed for c in server.connections) and time.monotonic() < wait:
        time.sleep(0.01)
    assert all(c.closed for c in server.connections)


def test_dsn_and_keywords():
    users = LocalServer(users=["ac me:ann:p@ss:w/rd%"])
    with users:
        host, port = users.address.rsplit(":", 1)
        dsn = f"vorn://ac%20me:ann:p%40ss%3Aw%2Frd%25@127.0.0.1:1,{host}:{port}/?connect_timeout=2" \
              "&randomize_host_order=false&connect_max_retry_count=2&connect_backoff_base_duration=0.01"
        with db.connect(dsn) as conn:
            assert conn.cursor().execute("SELECT 1 AS a").fetchall() == [(1,)]
            assert "p@ss" not in repr(conn) and "ann" in repr(conn)
        frame = users.record.queries()[0]
        # the server accepts only the right password, so connecting proves it arrived whole
        auth = [f for f in users.frames() if f.name == "auth"][0]
        assert (auth.org, auth.user) == ("ac me", "ann")
        assert frame.sql == "SELECT 1 AS a"
        # keywords win over the DSN
        with pytest.raises(db.OperationalError, match="AuthenticationFailed"):
            db.connect(dsn, password="wrong")
        with db.connect(f"vorn://x:y:z@{users.address}", org="ac me", user="ann",
                        password="p@ss:w/rd%", connect_timeout=2.5) as conn:
            assert conn.cursor().execute("SELECT 2 AS a").fetchone() == (2,)


SECRET = "s3cr3t-pw"


@pytest.mark.parametrize("dsn, keywords, message", [
    (f"vorn://o:u:{SECRET}@h:1/?bogus=1", {}, "unknown connection option 'bogus'"),
    (None, {"hosts": "h:1", "bogus": 1}, "unknown connection option 'bogus'"),
    (f"vorn://o:u:{SECRET}@h:1/?connect_timeout=soon", {}, "'connect_timeout'"),
    (f"vorn://o:u:{SECRET}@h:1/?randomize_host_order=maybe", {}, "'randomize_host_order'"),
    (f"vorn://o:u:{SECRET}@h:1/?connect_timeout=1&connect_timeout=2", {}, "'connect_timeout' is given twice"),
    (f"vorn://o:u:{SECRET}@h:1/?connect_timeout", {}, "'connect_timeout' has no value"),
    (None, {"hosts": "h:1", "password": SECRET, "connect_timeout": "x"}, "'connect_timeout'"),
    (None, {"hosts": "h:1", "password": SECRET, "connect_backoff_factor": 0.5}, "'connect_backoff_factor'"),
    (None, {"hosts": "h:1", "password": SECRET, "randomize_host_order": 1}, "'randomize_host_order'"),
    (f"postgres://o:u:{SECRET}@h:1", {}, "must start with 'vorn://'"),
    (f"vorn://o:{SECRET}@h:1", {}, "ORG:USER:PASSWORD"),
    (f"vorn://o:u:{SECRET}@h:1,,h:2", {}, "empty host"),
    (f"vorn://o:u:{SECRET}@h:1/db", {}, "nothing may follow"),
    (f"vorn://o:u:{SECRET}%ff@h:1", {}, "password is not percent-encoded UTF-8"),
    (f"vorn://o:u:{SECRET}@", {}, "no host given"),
    (None, {"password": SECRET}, "no host given"),
])
def test_bad_connection_settings_name_the_option_not_the_password(dsn, keywords, message, caplog):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(db.InterfaceError, match=message) as info:
        db.connect(dsn, **keywords)
    for shown in (info.value, info.value.__cause__, info.value.__context__):
        assert SECRET not in str(shown) and SECRET not in repr(shown)
    assert SECRET not in caplog.text


def shown_parts(secret: str, err: BaseException) -> list:
    """The parts (of four characters) of `secret` that the error's message,
    repr or traceback (with its chained errors) shows."""
    text = "".join(traceback.format_exception(err)) + repr(err)
    for chained in (err.__cause__, err.__context__):
        text += repr(chained) + str(chained)
    return [secret[i:i + 4] for i in range(len(secret) - 3) if secret[i:i + 4] in text]


PASSWORD = "Pa55?w0rd/x@y:z#q"  # unencoded: every character that splits a DSN
# A DSN that lacks the '@' after its credentials fails on its hosts, which it
# does not quote, before its options are read.
WITHOUT_AT = PASSWORD.replace("@", "")


@pytest.mark.parametrize("dsn, password, message", [
    (f"vorn://acme:ann:{PASSWORD}@127.0.0.1:1/?bogus=1", PASSWORD, "unknown connection option 'bogus'"),
    (f"vorn://acme:ann:{PASSWORD}@127.0.0.1:1/?connect_timeout", PASSWORD, "'connect_timeout' has no value"),
    (f"vorn://acme:ann:{PASSWORD}@127.0.0.1:1/db", PASSWORD, "nothing may follow"),
    (f"vorn://acme:ann:{PASSWORD}@127.0.0.1:99999", PASSWORD, "port must be a number"),
    (f"vorn://acme:ann:{PASSWORD}%ff@127.0.0.1:1", PASSWORD, "password is not percent-encoded UTF-8"),
    (f"vorn://acme{PASSWORD}@127.0.0.1:1", PASSWORD, "ORG:USER:PASSWORD"),
    (f"vorn//acme:ann:{PASSWORD}@127.0.0.1:1", PASSWORD, "must start with 'vorn://'"),
    (f"vorn://acme:ann:{WITHOUT_AT}", WITHOUT_AT, "host 1 of the host list"),
    (f"vorn://ann:{WITHOUT_AT}", WITHOUT_AT, "host 1 of the host list"),
], ids=["option", "no-value", "path", "port", "encoding", "no-colons", "scheme", "no-at", "no-at-user"])
def test_no_part_of_the_password_is_shown(dsn, password, message):
    with pytest.raises(db.InterfaceError, match=message) as info:
        db.connect(dsn, **FAST)
    assert shown_parts(password, info.value) == []


def test_an_unreachable_dsn_shows_no_password_either():
    with pytest.raises(db.OperationalError, match="NoReachableHosts") as info:
        db.connect(f"vorn://acme:ann:{PASSWORD}@127.0.0.1:1/?connect_max_retry_count=1", **FAST)
    assert shown_parts(PASSWORD, info.value) == []


def test_credentials_end_at_the_last_at_sign():
    with LocalServer(users=[f"acme:ann:{PASSWORD}"]) as users:
        with db.connect(f"vorn://acme:ann:{PASSWORD}@{users.address}/?connect_timeout=2") as conn:
            assert PASSWORD not in repr(conn)
            assert conn.cursor().execute("SELECT 1 AS a").fetchall() == [(1,)]
        auth = [f for f in users.frames() if f.name == "auth"][0]
    assert (auth.org, auth.user) == ("acme", "ann")


BAD_HOSTS = ["127.0.0.1:99999", "127.0.0.1:abc", "127.0.0.1:-5", "127.0.0.1:", "[::1:5", "127.0.0.1:0",
             "127.0.0.1:+5", "::1", "[::1]5", ":5", "[]:5", "127.0.0.1:" + "9" * 5000]


@pytest.mark.parametrize("host", BAD_HOSTS, ids=lambda host: host if len(host) < 20 else "5000-digit-port")
def test_a_bad_host_entry_is_refused_before_connecting(host):
    with pytest.raises(db.InterfaceError) as info:
        db.connect(f"vorn://o:u:p@127.0.0.1:5,{host}", **FAST)
    assert str(info.value).startswith(f"malformed DSN: host {host!r}: ")
    with pytest.raises(db.InterfaceError) as info:
        db.connect(hosts=["127.0.0.1:5", host], **FAST)
    assert str(info.value).startswith(f"invalid host {host!r}: ")


@pytest.mark.parametrize("host", ["localhost", "localhost:31339", "127.0.0.1:00080", "[::1]", "[::1]:5",
                                  "db-1.example:65535"])
def test_good_host_entries_are_kept_as_written(host):
    assert connect_settings(f"vorn://o:u:p@{host}", None, None, None, None, {}).hosts == (host,)
    assert connect_settings(None, host, None, None, None, {}).hosts == (host,)


@pytest.mark.parametrize("users, hosts, status", [
    (["o:u:right"], None, "AuthenticationFailed"),
    (None, "127.0.0.1:1", "NoReachableHosts"),
])
def test_failed_connection_raises_operational_error_with_the_status(users, hosts, status):
    with LocalServer(users=users) as srv:
        with pytest.raises(db.OperationalError, match=status) as info:
            db.connect(hosts=hosts or srv.address, org="o", user="u", password="wrong-secret",
                       connect_max_retry_count=1, **FAST)
    assert "wrong-secret" not in str(info.value)


def test_cancel_from_another_thread(conn, server):
    cur = conn.cursor()
    def cancel_when_running() -> None:
        server.wait_for(lambda rec: rec.queries(), timeout=10)
        cur.cancel()

    canceller = threading.Thread(target=cancel_when_running)
    canceller.start()
    started = time.monotonic()
    with pytest.raises(db.OperationalError) as info:
        cur.execute("SELECT vorn_sleep(30) AS s")
    canceller.join(10)
    assert info.value.kind == "Canceled"
    assert time.monotonic() - started < 20
    assert len(server.record.cancels()) == 1
    cur.cancel()  # nothing running: nothing sent
    assert cur.execute("SELECT 5 AS a").fetchall() == [(5,)]
    assert len(server.record.cancels()) == 1


def test_eight_threads_share_a_connection(conn):
    errors: list = []

    def worker(n: int) -> None:
        try:
            with conn.cursor() as cur:
                for i in range(20):
                    cur.execute("SELECT %s AS n, %s AS i", (n, i))
                    assert cur.fetchall() == [(n, i)]
                cur.executemany("SELECT %s AS n", [(n,)] * 20)
        except BaseException as exc:  # reported to the main thread
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
