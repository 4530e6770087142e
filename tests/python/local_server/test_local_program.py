"""The program (`python -m vorn_local`) and the pytest fixture."""

from __future__ import annotations

import selectors
import signal
import sqlite3
import subprocess
import sys
from pathlib import Path
from typing import Dict, Set

import pytest
from local_wire import ERROR, RawClient, decode_result, new_guid
from server_process import ServerProcess, program_env

import vorn_local.__main__ as vorn_main
from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)


def _start(*args: str) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-m", "vorn_local", "--port", "0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_env())


def _first_line(proc: subprocess.Popen, timeout: float = 30.0) -> str:
    assert proc.stdout is not None
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    try:
        assert sel.select(timeout), "no listening line"
        return proc.stdout.readline().decode()
    finally:
        sel.close()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_program_listens_serves_and_stops_on_signal(sig: signal.Signals) -> None:
    proc = _start("--user", "acme:ann:pa:ss", "--user", "acme:bob:x")
    try:
        line = _first_line(proc)
        assert line.startswith("vorn_local listening on 127.0.0.1:") and line.endswith("\n")
        address = line.split()[-1]
        with RawClient(address) as c:
            c.login(org="acme", user="ann", pwd="pa:ss")
            assert c.run('SELECT 7 AS "x [u8]"')[0].rows == [b"\x07\x00\x00\x00"]
        with RawClient(address) as c:
            assert c.handshake(org="acme", user="ann", pwd="pa")[1].opcode == ERROR
        proc.send_signal(sig)
        out, _ = proc.communicate(timeout=30)
        assert proc.returncode == 0
        assert out == b""  # the listening line was the only output
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate(timeout=10)


def test_program_rejects_a_malformed_user() -> None:
    proc = _start("--user", "no-colons")
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 2 and b"ORG:USER:PASSWORD" in err


def test_port_in_use_fails_cleanly() -> None:
    with LocalServer() as srv:
        proc = _start("--port", str(srv.port))  # the later --port wins
        out, err = proc.communicate(timeout=30)
    assert proc.returncode == 1 and out == b"" and b"cannot listen" in err


@pytest.mark.vorn_server(demo=True, users=["o:u:p"])
def test_fixture_takes_options_from_the_marker(vorn_server: LocalServer) -> None:
    with RawClient(vorn_server.address) as c:
        c.login(org="o", user="u", pwd="p")
        (part,) = c.run("SELECT count(*) AS n FROM trips")
        assert part.rows == [(100000).to_bytes(8, "little")]


def test_demo_tables_encode_every_type() -> None:
    with LocalServer(demo=True) as srv, RawClient(srv.address) as c:
        c.login()
        for table in ("all_types", "all_types_null", "people", "trips"):
            (part,) = c.run(f"SELECT * FROM {table}")
            assert part.code == 0, part.message
            assert part.record == table and part.rows
        (part,) = c.run("SELECT * FROM all_types_null")
        assert all(nullable for _, _, nullable in part.columns[1:])
        assert len({tid for _, tid, _ in part.columns}) == 50  # every wire type id


def test_stop_answers_running_queries_with_an_error_then_closes() -> None:
    srv = LocalServer().start()
    with RawClient(srv.address) as c:
        c.login()
        guid = new_guid()
        tag = c.query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", guid)
        srv.wait_for(lambda r: r.queries())
        srv.stop()  # raises if the server thread does not end
        answer = c.next_result()
        (part,) = decode_result(answer.body)
        assert (answer.tag, part.code, part.message, part.guid) == (tag, 2, "server stopping", guid)
        assert c.closed_by_server()


# -- the demo tables in a file --------------------------------------------------


def _counts(db: Path) -> Dict[str, int]:
    con = sqlite3.connect(db)
    try:
        names = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        return {n: con.execute(f"SELECT count(*) FROM {n}").fetchone()[0] for n in names}
    finally:
        con.close()


DEMO_COUNTS = {"all_types": 3, "all_types_null": 3, "people": 5, "trips": 100000}


def test_demo_into_a_file_that_holds_it_replaces_it(tmp_path: Path) -> None:
    db = tmp_path / "demo.sqlite"
    for change in ("DELETE FROM people", None):
        with ServerProcess("--demo", "--db", str(db)) as srv:
            if change:  # a changed demo table comes back as it was
                with RawClient(srv.address) as c:
                    assert [p.code for p in c.login().run(change, new_guid())] == [0]
            srv.stop()
            assert srv.proc.returncode == 0 and "Traceback" not in srv.stderr()
    assert _counts(db) == DEMO_COUNTS


def test_a_failed_demo_load_leaves_the_file_as_it_was(tmp_path: Path) -> None:
    db = tmp_path / "demo.sqlite"
    con = sqlite3.connect(db, isolation_level=None)
    con.executescript("CREATE TABLE all_types (mine text); INSERT INTO all_types VALUES ('kept');"
                      "CREATE VIEW people AS SELECT 1 AS id")  # a view the load cannot drop as a table
    con.close()
    proc = _start("--demo", "--db", str(db))
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and out == b""
    assert b"cannot load the demo tables into" in err and b"Traceback" not in err
    assert _counts(db) == {"all_types": 1}
    con = sqlite3.connect(db, timeout=0, isolation_level=None)
    try:
        con.execute("BEGIN IMMEDIATE")  # nothing left a transaction open
        assert con.execute("SELECT mine FROM all_types").fetchall() == [("kept",)]
        con.execute("ROLLBACK")
    finally:
        con.close()


def test_local_server_demo_twice_on_one_file(tmp_path: Path) -> None:
    db = str(tmp_path / "demo.sqlite")
    for _ in range(2):
        with LocalServer(db=db, demo=True):
            pass
    assert _counts(Path(db)) == DEMO_COUNTS


# -- the record of the program ------------------------------------------------------


def test_the_program_records_only_when_asked_and_never_a_password() -> None:
    for args, shown in ((), 0), (("--record", "3"), 3):
        with ServerProcess("--user", "acme:ann:s3cret-pw", *args) as srv:
            with RawClient(srv.address) as c:
                c.login(org="acme", user="ann", pwd="s3cret-pw")
                for k in range(4):
                    c.run(f"SELECT {k}", new_guid())
            srv.stop()
            log = srv.stderr()
        assert "s3cret-pw" not in log
        if shown:
            assert f"the last {shown} frames received:" in log
            assert [line.split(" sql ")[-1] for line in log.splitlines() if " sql " in line] == \
                ["'SELECT 1'", "'SELECT 2'", "'SELECT 3'"]
        else:
            assert "frames received" not in log


@pytest.mark.unsanitized_only
def test_large_queries_leave_no_memory_behind_without_a_record() -> None:
    query = "SELECT 1 -- " + "x" * (1 << 20)
    with ServerProcess() as srv:
        with RawClient(srv.address) as c:
            c.login()
            c.run(query, new_guid())
            before = srv.rss_mib()
            for _ in range(60):
                c.run(query, new_guid())
        srv.wait_for_line("connection 1 from", timeout=30)
        # The record kept 60 MiB of query texts for ever.
        assert srv.rss_mib() - before < 16


# -- options ---------------------------------------------------------------------------


def _options_in_table(readme: Path) -> Set[str]:
    rows = [line for line in readme.read_text().splitlines() if line.startswith("| `--")]
    return {row.split("`")[1].split()[0] for row in rows}


def test_help_and_readmes_document_every_option() -> None:
    parser = vorn_main._parser()
    options = {s for a in parser._actions for s in a.option_strings if s.startswith("--") and s != "--help"}
    assert all(a.help for a in parser._actions)
    proc = _start("--help")
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0 and all(o.encode() in out for o in options)
    root = Path(__file__).resolve().parents[3]
    for readme in (root / "python" / "vorn_local" / "README.md", root / "README.md"):
        assert _options_in_table(readme) == options, readme
