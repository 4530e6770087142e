"""SIGTERM and SIGINT stop the program promptly, even while its statements
wait for a lock that another server process on the same file holds; what is
in flight is answered with an error, and every acknowledged write is kept."""

from __future__ import annotations

import signal
import sqlite3
from pathlib import Path

import child_process
import pytest
from local_wire import RawClient, decode_result, new_guid
from server_process import ServerProcess, wait_until

pytestmark = pytest.mark.timeout(180)

# Its steps' deadlines add up to under two seconds; the fault took 8 to 20.
STOP_SECONDS = 5.0


def write_lock_taken(db: Path) -> bool:
    con = sqlite3.connect(db, timeout=0, isolation_level=None)
    try:
        con.execute("BEGIN IMMEDIATE")
        con.execute("ROLLBACK")
        return False
    except sqlite3.OperationalError:
        return True
    finally:
        con.close()


def acknowledged(c: RawClient, sql: str) -> None:
    assert [p.code for p in c.run(sql, new_guid())] == [0] * (sql.count(";") + 1)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_signal_stops_a_server_whose_statement_waits_for_a_lock(tmp_path: Path, sig: signal.Signals) -> None:
    db = tmp_path / "shared.sqlite"
    with ServerProcess("--db", str(db), "--log-level", "DEBUG") as a, \
            ServerProcess("--db", str(db), "--log-level", "DEBUG") as b, \
            RawClient(a.address) as on_a, RawClient(b.address) as on_b:
        on_a.login()
        on_b.login()
        acknowledged(on_b, "CREATE TABLE t (who text); INSERT INTO t VALUES ('b')")
        acknowledged(on_a, "INSERT INTO t VALUES ('a')")
        holder = new_guid()
        holder_tag = on_a.query("BEGIN IMMEDIATE; INSERT INTO t VALUES ('a, rolled back'); "
                                "SELECT vorn_sleep(60); COMMIT", holder)
        wait_until(lambda: write_lock_taken(db), 30, "server A holds the write lock")
        waiter = new_guid()
        waiter_tag = on_b.query("INSERT INTO t VALUES ('b, never run')", waiter)
        b.wait_for_line(f"query {waiter} waits for a lock", timeout=30)

        assert b.stop(sig) < child_process.bound(STOP_SECONDS)
        assert b.proc.returncode == 0
        answer = on_b.next_result()
        (part,) = decode_result(answer.body)
        assert (answer.tag, part.code, part.message, part.guid) == (waiter_tag, 2, "server stopping", waiter)
        assert on_b.closed_by_server()

        assert a.stop(sig) < child_process.bound(STOP_SECONDS)
        answer = on_a.next_result()
        parts = decode_result(answer.body)
        assert answer.tag == holder_tag
        assert [p.code for p in parts] == [0, 0, 2], [p.message for p in parts]

    con = sqlite3.connect(db)
    try:
        assert sorted(r[0] for r in con.execute("SELECT who FROM t")) == ["a", "b"]
    finally:
        con.close()
