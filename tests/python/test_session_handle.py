"""SessionHandle control against the local server: status, stop, restart,
the failure statuses and the life of a session with its handles."""

from __future__ import annotations

import gc

import pytest
from session_helpers import quick_config

import _vorn_driver_py as vd
from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)

S = vd.SessionStatus


def test_status_and_truth_of_a_connected_session(connect):
    handle = connect()
    assert handle.status() is S.Connected
    assert bool(handle) is True


def test_stop_then_restart_reconnects(connect, server):
    handle = connect()
    handle.stop()
    assert handle.status() is S.Stopped
    assert not handle
    server.wait_for(lambda rec: rec.connections[0].closed)
    handle.restart()
    assert handle.status() is S.Connected
    assert len(server.connections) == 2


def test_a_query_right_after_stop_is_never_run(connect):
    # A blocking query may skip the command queue, but never past a stop that
    # is queued: every round ends the same way however the threads interleave.
    handle = connect()
    for _ in range(20):
        assert handle.run_query("SELECT 1")[0].to_list() == [(1,)]
        handle.stop()
        with pytest.raises(RuntimeError, match=r"^Client error: Session ended \(gracefully or not\)$"):
            handle.run_query("SELECT 2")
        handle.restart()
        assert handle.status() is S.Connected


def test_restart_of_a_connected_session_changes_nothing(connect, server):
    handle = connect()
    handle.restart()
    assert handle.status() is S.Connected
    assert handle.run_query("SELECT 1") != []
    assert len(server.connections) == 1


def test_no_reachable_hosts_after_all_retry_rounds(server):
    # The server accepts TCP but never sends its challenge: each attempt
    # times out, and with two retries there are three rounds.
    server.set_faults(no_challenge=True)
    handle = quick_config(server.address).connect_timeout(0.2).connect_max_retry_count(2).build()
    assert handle.status() is S.NoReachableHosts
    assert len(server.connections) == 3
    assert not handle
    handle.stop()  # ignored while idle: the status stays
    assert handle.status() is S.NoReachableHosts
    with pytest.raises(RuntimeError, match=r"^Client error: Session ended \(gracefully or not\)$"):
        handle.run_query("SELECT 1")


def test_authentication_failed_and_sessions_keep_their_config_copy():
    with LocalServer(users=["acme:ann:secret"]) as srv:
        config = quick_config(srv.address).user("acme", "ann", "secret")
        right = config.build()
        config.user("acme", "ann", "wrong")  # reaches only later builds
        wrong = config.build()
        try:
            assert right is not wrong
            assert wrong.status() is S.AuthenticationFailed
            assert not wrong
            assert right.status() is S.Connected
            right.stop()
            right.restart()
            assert right.status() is S.Connected
        finally:
            wrong.stop()
            right.stop()


# A host name reaches the resolver as a C string: one with a NUL byte names no
# host, whatever its text before the NUL names. It is never connected to, and
# a later host in the list still is.
NUL_NAMES = ["127.0.0.1\0.invalid", "localhost\0evil.example", "127.0.0.1\0"]


@pytest.mark.parametrize("name", NUL_NAMES, ids=["ip_then_name", "name_then_name", "ip_then_nothing"])
def test_a_host_with_a_nul_byte_is_never_connected_to(server, name):
    port = server.address.rsplit(":", 1)[1]
    handle = quick_config(f"{name}:{port}").connect_max_retry_count(0).build()
    assert handle.status() is S.NoReachableHosts
    assert len(server.connections) == 0
    fallback = quick_config(f"{name}:{port}", server.address).connect_max_retry_count(0).build()
    assert fallback.status() is S.Connected
    assert len(server.connections) == 1
    fallback.stop()


# Credentials are sent as they were given, NUL bytes and all: the server
# refuses them cut at the NUL.
def test_credentials_with_nul_bytes_reach_the_server_unchanged():
    with LocalServer(users=[("o\0rg", "u\0ser", "p\0w")]) as srv:
        whole = quick_config(srv.address).user("o\0rg", "u\0ser", "p\0w").build()
        cut = quick_config(srv.address).user("o", "u", "p").build()
        try:
            assert whole.status() is S.Connected
            assert cut.status() is S.AuthenticationFailed
        finally:
            whole.stop()
            cut.stop()


def test_dropping_the_last_handle_closes_the_connection(server):
    handle = quick_config(server.address).build()
    assert handle.status() is S.Connected
    del handle
    gc.collect()
    server.wait_for(lambda rec: rec.connections[0].closed)


def test_a_cancel_handle_keeps_the_session_alive(server):
    handle = quick_config(server.address).build()
    result, canceller = handle.submit_query("SELECT 1")
    result.get()
    del handle
    gc.collect()
    canceller.cancel()  # still reaches the server over the same connection
    server.wait_for(lambda rec: len(rec.cancels()) == 1)
    assert not server.connections[0].closed
    del canceller
    gc.collect()
    server.wait_for(lambda rec: rec.connections[0].closed)
    assert len(server.connections) == 1


@pytest.mark.parametrize("call, message", [
    (lambda h: h.status(1), "SessionHandle.status() takes 0 positional arguments but 1 was given"),
    (lambda h: h.stop(x=1), "SessionHandle.stop() got an unexpected keyword argument 'x'"),
    (lambda h: h.restart(None), "SessionHandle.restart() takes 0 positional arguments but 1 was "
                                "given"),
    (lambda h: h.run_query(), "SessionHandle.run_query() missing 1 required positional argument: "
                              "'query'"),
    (lambda h: h.submit_query("a", "b"), "SessionHandle.submit_query() takes 1 positional "
                                         "argument but 2 were given"),
    (lambda h: h.run_query(1), "argument 'query': 'int' object is not an instance of 'str'"),
    (lambda h: h.submit_query(b"SELECT 1"), "argument 'query': 'bytes' object is not an "
                                            "instance of 'str'"),
    (lambda h: h.async_run_query(), "SessionHandle.async_run_query() missing 1 required "
                                    "positional argument: 'query'"),
    (lambda h: h.async_status(1), "SessionHandle.async_status() takes 0 positional arguments "
                                  "but 1 was given"),
])
def test_argument_errors(connect, call, message):
    handle = connect()
    with pytest.raises(TypeError) as info:
        call(handle)
    assert str(info.value) == message
    assert handle.status() is S.Connected  # still usable
