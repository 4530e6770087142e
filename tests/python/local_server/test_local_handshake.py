"""Handshake, ping and hostile clients, checked byte by byte."""

from __future__ import annotations

import socket
import struct

import pytest
from local_wire import AUTH, CANCEL, CHALLENGE, ERROR, PING, PONG, QUERY, RawClient, header, s

from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(30)


def test_challenge_then_success_under_the_challenge_tag(server: LocalServer) -> None:
    with RawClient(server.address) as c:
        head, body = c.read_raw()
        assert head[:6] == bytes([1, 0, 2, 0, 0, 0]) and head[22:] == bytes([1, 0, 0, 0]) and body == b"\x01"
        challenge_tag = int.from_bytes(head[6:22], "little")
        c.send(AUTH, challenge_tag, s("vorn-builtin") + s("") + s("u") + s(""))
        head, body = c.read_raw()
        assert head == bytes([1, 0, 4, 0, 0, 0]) + head[6:22] + bytes([1, 0, 0, 0])
        assert int.from_bytes(head[6:22], "little") == challenge_tag and body == b"\x01"
    rec = server.wait_for(lambda r: r.connections and r.connections[0].authenticated and r.connections[0])
    auth = rec.frames[0]
    assert (auth.opcode, auth.tag, auth.method, auth.org, auth.user) == (AUTH, challenge_tag, "vorn-builtin", "", "u")
    assert not hasattr(auth, "password")  # the record never keeps one


def test_ping_with_tag_5_gets_a_pong_with_tag_5(client: RawClient) -> None:
    client.send(PING, 5, b"\x01")
    head, body = client.read_raw()
    assert head == bytes([1, 0, 0xFF, 0xFF, 0, 0, 5] + [0] * 15 + [1, 0, 0, 0])
    assert body == b"\x01"


def test_frame_version_and_large_tags_are_echoed(client: RawClient) -> None:
    tag = (1 << 128) - 2
    client.send(PING, tag, b"\x01", version=7)
    f = client.read_frame()
    assert (f.opcode, f.tag, f.version) == (PONG, tag, 1)


@pytest.mark.parametrize(
    "creds, accepted",
    [
        (dict(org="acme", user="ann", pwd="s3cret"), True),
        (dict(org="acme", user="bob", pwd="pa:ss:word"), True),  # split at the first two colons only
        (dict(org="acme", user="ann", pwd="wrong"), False),
        (dict(org="other", user="ann", pwd="s3cret"), False),
        (dict(org="acme", user="ann", pwd="s3cret", method="vorn-other"), False),
        (dict(org="", user="", pwd=""), False),
    ],
)
def test_configured_users(creds: dict, accepted: bool) -> None:
    with LocalServer(users=["acme:ann:s3cret", "acme:bob:pa:ss:word"]) as srv, RawClient(srv.address) as c:
        challenge_tag, answer = c.handshake(**creds)
        if accepted:
            assert (answer.opcode, answer.tag, answer.body) == (4, challenge_tag, b"\x01")
        else:
            assert (answer.opcode, answer.tag, answer.body) == (ERROR, challenge_tag, b"\x00")
            assert c.closed_by_server()


def test_any_credentials_without_configured_users(server: LocalServer) -> None:
    with RawClient(server.address) as c:
        _, answer = c.handshake(org="x", user="y", pwd="z")
        assert answer.opcode == 4


@pytest.mark.parametrize("opcode, body", [(QUERY, s("select 1") + s("00000000000000ff")),
                                          (CANCEL, s("00000000000000ff")), (PING, b"\x01")])
def test_requests_before_authentication_close_the_connection(server: LocalServer, opcode: int,
                                                               body: bytes) -> None:
    with RawClient(server.address) as c:
        assert c.read_frame().opcode == CHALLENGE
        c.send(opcode, 9, body)
        assert c.closed_by_server()
    assert server.wait_for(lambda r: r.connections[0].closed)


HOSTILE = {
    "garbage": lambda sock: sock.sendall(b"\xde\xad\xbe\xef" * 20),
    "header announcing 4 GiB": lambda sock: sock.sendall(header(QUERY, 1, 0xFFFFFFFF) + b"abc"),
    "unknown opcode": lambda sock: sock.sendall(header(7, 1, 1) + b"\x01"),
    "server opcode": lambda sock: sock.sendall(header(PONG, 1, 1) + b"\x01"),
    "string past the body": lambda sock: sock.sendall(header(QUERY, 1, 8) + struct.pack("<I", 100) + b"abcd"),
    "invalid utf-8": lambda sock: sock.sendall(header(QUERY, 1, 27) + struct.pack("<I", 3) + b"\xff\xfe\xfd"
                                               + s("00000000000000ff")),
    "second auth": lambda sock: sock.sendall(header(AUTH, 1, 16) + b"\x00" * 16),
}


@pytest.mark.parametrize("send", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_client_ends_only_its_own_connection(server: LocalServer, send) -> None:
    with RawClient(server.address) as good, RawClient(server.address) as bad:
        good.login()
        bad.login()
        send(bad.sock)
        assert bad.closed_by_server()
        good.ping(77)
        assert good.read_frame().tag == 77
    with RawClient(server.address) as later:
        later.login()
        assert later.run("select 2 as \"x [i64]\"")[0].rows == [struct.pack("<q", 2)]


def test_client_vanishing_mid_frame(server: LocalServer) -> None:
    with RawClient(server.address) as good:
        good.login()
        bad = RawClient(server.address).login()
        bad.sock.sendall(header(QUERY, 1, 40) + b"\x08\x00")
        bad.sock.shutdown(socket.SHUT_RDWR)
        bad.close()
        server.wait_for(lambda r: r.connections[1].closed)
        assert good.run("select 1 as \"x [u8]\"")[0].rows == [b"\x01\x00\x00\x00"]
