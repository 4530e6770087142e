"""The module object: its members, the classes' finality, docstrings and
signatures, and that importing starts nothing."""

from __future__ import annotations

import inspect
import subprocess
import textwrap

import pytest

import _vorn_driver_py as vd
import child_process

pytestmark = pytest.mark.timeout(60)

MEMBERS = ["SessionConfig", "SessionHandle", "ResultHandle", "CancelHandle", "SessionStatus",
           "RowIter", "Rows", "RowType", "set_log_level", "LOG_DEBUG", "LOG_ERR", "LOG_INFO",
           "LOG_TRACE", "__version__"]
STANDARD = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_members_in_order_and_nothing_else():
    names = [n for n in vars(vd) if n not in STANDARD]
    assert names == MEMBERS
    assert (vd.LOG_ERR, vd.LOG_INFO, vd.LOG_DEBUG, vd.LOG_TRACE) == (0, 1, 2, 3)
    assert vd.__version__ == "0.10.0"
    assert vd.__doc__ == "Dalvent Kestrun VORN connector"


CLASSES = [vd.SessionConfig, vd.SessionHandle, vd.ResultHandle, vd.CancelHandle,
           vd.SessionStatus, vd.RowIter, vd.Rows, vd.RowType]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", [c for c in CLASSES if c is not vd.SessionConfig],
                         ids=lambda c: c.__name__)
def test_only_session_config_can_be_instantiated(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("cls, doc", [
    (vd.SessionConfig, "A configuration object to create new VORN client sessions"),
    (vd.SessionHandle, "Handle through which users can interact with the VORN client session"),
    (vd.ResultHandle, "Handle through which users can obtain results from submitted VORN queries"),
    (vd.CancelHandle, "Handle through which users can cancel submitted VORN queries"),
    (vd.SessionStatus, "VORN client session status"),
], ids=lambda v: getattr(v, "__name__", "doc"))
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_session_config_class_signature():
    assert vd.SessionConfig.__text_signature__ == "()"
    assert str(inspect.signature(vd.SessionConfig)) == "()"


# (class, method, parameters after self, docstring)
METHODS = [
    (vd.SessionConfig, "host", ["hostname"], "Add an VORN host address (with its port)"),
    (vd.SessionConfig, "hosts", ["hostnames"],
     "Add a list of VORN host addresses (with their ports)"),
    (vd.SessionConfig, "user", ["organization", "username", "password"],
     "Specify arguments for basic client authentication"),
    (vd.SessionConfig, "connect_max_retry_count", ["retry_count"],
     "How many times should the client try to connect to each server (-1 means no limit)"),
    (vd.SessionConfig, "connect_timeout", ["timeout_secs"],
     "Timeout for one connection attempt to a single server"),
    (vd.SessionConfig, "connect_backoff_base_duration", ["base_secs"],
     "Base duration of backoff after each failed round of connection attempts"),
    (vd.SessionConfig, "connect_backoff_factor", ["factor"],
     "Backoff growth factor, for increasing backoff after each failed round of connection "
     "attempts"),
    (vd.SessionConfig, "connect_backoff_max_duration", ["base_secs"],
     "Maximum duration of backoff after each failed round of connection attempts"),
    (vd.SessionConfig, "keepalive_timeout", ["timeout_secs"],
     "If the client does not receive any response from the server in this time, initiate "
     "reconnect"),
    (vd.SessionConfig, "ping_interval", ["interval_secs"],
     "How often should the client try to send pings to the server"),
    (vd.SessionConfig, "randomize_host_order", ["randomize_host_order"],
     "Whether to change host order in each round of reconnection attempts"),
    (vd.SessionConfig, "build", [],
     "Starts the session after setting all desired options, returns a SessionHandle"),
    (vd.SessionHandle, "status", [],
     "Returns the VORN client session status as a SessionStatus enum"),
    (vd.SessionHandle, "async_status", [],
     "Returns the VORN client session status asynchronously as a SessionStatus enum"),
    (vd.SessionHandle, "stop", [], "Stops the VORN client session"),
    (vd.SessionHandle, "async_stop", [], "Stops the VORN client session asynchronously"),
    (vd.SessionHandle, "restart", [],
     "Restarts the VORN client session (but only if stopped or failed, otherwise does nothing)"),
    (vd.SessionHandle, "async_restart", [],
     "Restarts the VORN client session asynchronously (but only if stopped or failed, otherwise "
     "does nothing)"),
    (vd.SessionHandle, "run_query", ["query"],
     "Sends a query to the server and waits for the result. Returns a list of results as Rows "
     "objects"),
    (vd.SessionHandle, "async_run_query", ["query"],
     "Sends a query to the server and awaits the result asynchronously. Returns a list of results "
     "as Rows objects."),
    (vd.SessionHandle, "submit_query", ["query"], "Submits a query for execution"),
    (vd.SessionHandle, "async_submit_query", ["query"],
     "Submits a query for execution asynchronously"),
    (vd.ResultHandle, "get", [], "Waits for the result to be ready and returns it"),
    (vd.ResultHandle, "try_get", [], "If the result is ready, returns it, otherwise returns None"),
    (vd.ResultHandle, "async_get", [],
     "Asynchronously waits for the result to be ready and returns it"),
    (vd.CancelHandle, "cancel", [],
     "Tries to cancel a submitted query. If the query is already done, does nothing."),
    (vd.CancelHandle, "async_cancel", [],
     "Asynchronously tries to cancel a submitted query. If the query is already done, does "
     "nothing."),
]


@pytest.mark.parametrize("cls, name, params, doc", METHODS,
                         ids=[f"{c.__name__}.{n}" for c, n, _, _ in METHODS])
def test_method_signature_and_docstring(cls, name, params, doc):
    method = getattr(cls, name)
    assert method.__doc__ == doc
    sig = inspect.signature(method)
    assert list(sig.parameters) == ["self"] + params
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD and p.default is p.empty
               for p in list(sig.parameters.values())[1:])


def test_every_public_method_is_listed():
    listed = {(c, n) for c, n, _, _ in METHODS}
    for cls in (vd.SessionConfig, vd.SessionHandle, vd.ResultHandle, vd.CancelHandle):
        public = {n for n, v in vars(cls).items()
                  if not n.startswith("_") and callable(v)}
        assert public == {n for c, n in listed if c is cls}


def run_python(code: str, timeout: float = 30) -> subprocess.CompletedProcess:
    return child_process.run(child_process.python_argv(textwrap.dedent(code)),
                             child_process.bound(timeout))


def test_import_starts_no_thread_and_sessions_share_one_worker():
    code = """
        import os
        def threads():
            return len(os.listdir("/proc/self/task"))
        base = threads()
        import _vorn_driver_py as vd
        after_import = threads()
        from vorn_local import LocalServer
        with LocalServer() as srv:
            with_server = threads()
            cfg = vd.SessionConfig().host(srv.address).user("o", "u", "p")
            a = cfg.build()
            assert a.status() is vd.SessionStatus.Connected
            first = threads()
            b = cfg.build()
            assert b.status() is vd.SessionStatus.Connected
            second = threads()
            a.stop(); b.stop()
        print(base, after_import, with_server, first, second)
    """
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    base, after_import, with_server, first, second = map(int, proc.stdout.split())
    assert after_import == base
    assert first > with_server
    assert second == first
