"""Each fault on cue, seen from a raw client."""

from __future__ import annotations

import socket
import struct

import pytest
from local_wire import AUTH_OK, CHALLENGE, ERROR, PONG, RESULT, RawClient, decode_result, new_guid

from vorn_local import Faults, LocalServer

pytestmark = pytest.mark.timeout(30)

QUICK = 0.3  # seconds a socket waits to show that nothing arrives


def nothing_arrives(c: RawClient) -> bool:
    c.sock.settimeout(QUICK)
    try:
        c.sock.recv(1)
    except socket.timeout:
        return True
    return False  # data or a close


def test_refuse_auth_sends_error_under_challenge_tag_then_closes(server: LocalServer) -> None:
    server.set_faults(refuse_auth=True)
    with RawClient(server.address) as c:
        tag, answer = c.handshake()
        assert (answer.opcode, answer.tag, answer.body) == (ERROR, tag, b"\x00")
        assert c.closed_by_server()


def test_no_challenge_keeps_the_connection_silent(server: LocalServer) -> None:
    server.set_faults(no_challenge=True)
    with RawClient(server.address) as c:
        assert nothing_arrives(c)


def test_pong_before_challenge(server: LocalServer) -> None:
    server.set_faults(pong_before_challenge=True)
    with RawClient(server.address) as c:
        assert [c.read_frame().opcode, c.read_frame().opcode] == [PONG, CHALLENGE]


def test_auth_success_under_another_tag(server: LocalServer) -> None:
    server.set_faults(auth_wrong_tag=True)
    with RawClient(server.address) as c:
        tag, answer = c.handshake()
        assert answer.opcode == AUTH_OK and answer.tag != tag


def test_no_pong_still_answers_queries(server: LocalServer) -> None:
    server.set_faults(no_pong=True)
    with RawClient(server.address) as c:
        c.login()
        c.ping()
        tag = c.query("SELECT 1", new_guid())
        f = c.read_frame()
        assert (f.opcode, f.tag) == (RESULT, tag)


def test_silent_answers_nothing_after_the_handshake(server: LocalServer) -> None:
    server.set_faults(silent=True)
    with RawClient(server.address) as c:
        c.login()
        c.ping()
        c.query("SELECT 1", new_guid())
        assert nothing_arrives(c)


def test_result_delay_lets_a_later_ping_overtake(server: LocalServer) -> None:
    server.set_faults(result_delay=1.0)
    with RawClient(server.address) as c:
        c.login()
        query = c.query("SELECT 1", new_guid())
        ping = c.ping()
        assert [c.read_frame().tag, c.read_frame().tag] == [ping, query]


def test_reorder_sends_held_results_newest_first(server: LocalServer) -> None:
    server.set_faults(reorder=3)
    with RawClient(server.address) as c:
        c.login()
        tags = []
        for k in range(3):
            tags.append(c.query(f'SELECT {k} AS "k [u8]"', new_guid()))
            if k < 2:
                server.wait_for(lambda r, n=k + 1: r.connections[0].held_results == n)
        got = [c.read_frame() for _ in range(3)]
        assert [f.tag for f in got] == tags[::-1]
        assert [decode_result(f.body)[0].rows[0][0] for f in got] == [2, 1, 0]


def test_stray_tag_and_duplicate(server: LocalServer) -> None:
    server.set_faults(stray_tag=999, duplicate_result=True)
    with RawClient(server.address) as c:
        c.login()
        tag = c.query('SELECT 5 AS "x [u8]"', new_guid())
        frames = [c.read_frame() for _ in range(3)]
        assert [f.tag for f in frames] == [999, tag, tag]
        assert len({f.body for f in frames}) == 1


def test_trailing_bytes_are_counted_in_the_body_length(server: LocalServer) -> None:
    server.set_faults(trailing_bytes=b"\xaa\xbb")
    with RawClient(server.address) as c:
        head, body = c.read_raw()
        assert body == b"\x01\xaa\xbb" and struct.unpack_from("<I", head, 22)[0] == 3


def test_trailing_bytes_on_every_frame(server: LocalServer) -> None:
    server.set_faults(trailing_bytes=b"\x00" * 5)
    with RawClient(server.address) as c:
        c.trailing = b"\x00" * 5
        c.login()
        pong = c.ping()
        assert c.read_frame().tag == pong
        assert c.run('SELECT 3 AS "x [u8]"')[0].rows == [b"\x03\x00\x00\x00"]


def test_unknown_opcode_after_auth(server: LocalServer) -> None:
    server.set_faults(unknown_opcode=7)
    with RawClient(server.address) as c:
        c.handshake()
        f = c.read_frame()
        assert (f.opcode, f.body) == (7, b"\x01")


def test_cut_frame_closes_in_the_middle_of_a_frame(server: LocalServer) -> None:
    server.set_faults(cut_frame=True)
    with RawClient(server.address) as c:
        c.login()
        c.ping()
        with pytest.raises(EOFError):
            c.read_frame()


def test_drop_connections_now(server: LocalServer) -> None:
    with RawClient(server.address) as a, RawClient(server.address) as b:
        a.login()
        b.login()
        server.drop_connections()
        assert a.closed_by_server() and b.closed_by_server()
    with RawClient(server.address) as c:
        c.login()
        assert c.run('SELECT 1 AS "x [u8]"')[0].rows == [b"\x01\x00\x00\x00"]


def test_faults_for_the_next_connection_only(server: LocalServer) -> None:
    server.set_faults(refuse_auth=True, count=1)
    with RawClient(server.address) as c:
        assert c.handshake()[1].opcode == ERROR
    with RawClient(server.address) as c:
        assert c.handshake()[1].opcode == AUTH_OK


def test_faults_on_a_live_connection(server: LocalServer) -> None:
    with RawClient(server.address) as a, RawClient(server.address) as b:
        a.login()
        b.login()
        conn_a = server.wait_for(lambda r: len(r.connections) == 2 and r.connections[0].id)
        server.set_faults(Faults(no_pong=True), connection=conn_a)
        a.ping()
        b_ping = b.ping()
        assert b.read_frame().tag == b_ping
        assert nothing_arrives(a)
        server.clear_faults()
