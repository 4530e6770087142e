"""The program (`python -m vorn_local`) and the pytest fixture."""

from __future__ import annotations

import os
import selectors
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from local_wire import ERROR, RawClient, decode_result, new_guid

import vorn_local
from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)


def _start(*args: str) -> subprocess.Popen:
    env = dict(os.environ)
    package_root = str(Path(vorn_local.__file__).resolve().parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    return subprocess.Popen([sys.executable, "-m", "vorn_local", "--port", "0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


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
