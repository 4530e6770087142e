"""A process forked from one that uses sessions: the child gets a runtime of
its own, the sessions it inherits end at once as stopped ones do, and
nothing the child does reaches the parent's connections. Each program runs
in a subprocess (the server stays in this process); a child that hangs
ends itself with a dump of its stack (faulthandler)."""

from __future__ import annotations

import subprocess
import textwrap

import pytest

from child_process import SANITIZED, bound, python_argv, run

pytestmark = pytest.mark.timeout(120)

PRELUDE = """
    import faulthandler, os, signal, sys, threading
    import _vorn_driver_py as vd
    address = sys.argv[1]
    CHILD_BOUND = float(sys.argv[2])  # a child still running then dumps its stack and ends
    def config():
        return vd.SessionConfig().host(address).user("o", "u", "p").connect_timeout(2.0)

    def bound_child():
        faulthandler.dump_traceback_later(CHILD_BOUND, exit=True)

    def wait_child(pid):
        # The exit status of a child that ends itself in time; None if not.
        for _ in range(int(CHILD_BOUND * 1.5 * 20)):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            threading.Event().wait(0.05)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return None

    def session_ended(call):
        try:
            call()
        except RuntimeError as e:
            return "Session ended" in str(e)
        return False
"""

# Everything a child can do with a session it inherited; prints one line.
CHECK_INHERITED = """
    def check_inherited(handle, results=()):
        status = handle.status()
        assert status is vd.SessionStatus.Stopped, status
        assert not handle
        assert session_ended(lambda: handle.run_query("SELECT 'inherited run'"))
        result, cancel = handle.submit_query("SELECT 'inherited submit'")
        assert session_ended(result.get)
        cancel.cancel()
        assert handle.stop() is None and handle.restart() is None
        assert handle.status() is vd.SessionStatus.Stopped
        for r in results:
            assert session_ended(r.get)
        import asyncio
        async def awaited():
            assert await handle.async_status() is vd.SessionStatus.Stopped
            try:
                await handle.async_run_query("SELECT 'inherited async'")
            except RuntimeError as e:
                return "Session ended" in str(e)
        assert asyncio.run(awaited())
"""


def run_program(body: str, address: str) -> subprocess.CompletedProcess:
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(CHECK_INHERITED) + textwrap.dedent(body)
    return run(python_argv(code, address, str(bound(20))), bound(90))


def no_inherited_queries(server) -> bool:
    return not [f for f in server.record.queries() if "inherited" in (f.sql or "")]


# The tests whose parent keeps a thread querying while it forks: under GCC 12's
# AddressSanitizer the child can hang in malloc, whose lock another thread held
# at the fork (its allocator is not locked around fork); the plain run covers them.
unsafe_fork_under_asan = pytest.mark.skipif(
    SANITIZED, reason="GCC 12's AddressSanitizer leaves its allocator unlocked across fork: a "
    "child forked while other threads allocate can hang in malloc")


def test_child_builds_its_own_session_and_inherited_one_is_stopped(server):
    proc = run_program("""
        parent = config().build()
        assert parent.status() is vd.SessionStatus.Connected
        pid = os.fork()
        if pid == 0:
            bound_child()
            try:
                child = config().build()
                assert child.status() is vd.SessionStatus.Connected
                assert child.run_query("SELECT 'child'")[0].to_list() == [("child",)]
                check_inherited(parent)
                child.stop()
                os._exit(0)
            except BaseException as e:
                print("child:", repr(e), file=sys.stderr)
                os._exit(1)
        assert wait_child(pid) == 0
        assert parent.status() is vd.SessionStatus.Connected
        assert parent.run_query("SELECT 'parent'")[0].to_list() == [("parent",)]
        print("ok")
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr
    assert no_inherited_queries(server)
    # one connection from the parent, one from the child
    assert [c.authenticated for c in server.connections] == [True, True]


@unsafe_fork_under_asan
def test_multiprocessing_pool_runs_queries_in_every_worker(server):
    proc = run_program("""
        import multiprocessing
        parent = config().build()
        assert parent.status() is vd.SessionStatus.Connected

        worker_session = None
        def work(n):
            global worker_session
            bound_child()
            if worker_session is None:
                check_inherited(parent)
                worker_session = config().build()
            rows = worker_session.run_query(f"SELECT {n} * 2")[0].to_list()
            return os.getpid(), rows[0][0]

        stop = threading.Event()
        parent_answers = []
        def keep_querying():
            while not stop.is_set() and len(parent_answers) < 10_000:
                parent_answers.append(parent.run_query("SELECT 'parent'")[0].to_list())
        busy = threading.Thread(target=keep_querying)
        busy.start()
        try:
            with multiprocessing.get_context("fork").Pool(3) as pool:
                results = pool.map_async(work, range(60), chunksize=1).get(timeout=60)
        finally:
            stop.set()
            busy.join(30)
        assert [r[1] for r in results] == [n * 2 for n in range(60)]
        assert all(a == [("parent",)] for a in parent_answers) and parent_answers
        assert parent.status() is vd.SessionStatus.Connected
        print("workers", len({r[0] for r in results}) > 1)
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "workers True\n"), proc.stderr
    assert no_inherited_queries(server)


@unsafe_fork_under_asan
def test_fork_while_queries_are_in_flight(server):
    proc = run_program("""
        parent = config().build()
        assert parent.status() is vd.SessionStatus.Connected
        in_flight = [parent.submit_query(f"SELECT vorn_sleep(0.3), {i}")[0] for i in range(6)]
        # a thread keeps the worker busy while the forks happen
        stop = threading.Event()
        def keep_querying():
            while not stop.is_set():
                parent.run_query("SELECT 1")
        busy = threading.Thread(target=keep_querying)
        busy.start()
        statuses = []
        for _ in range(8):
            pid = os.fork()
            if pid == 0:
                bound_child()
                try:
                    check_inherited(parent, in_flight)
                    child = config().build()
                    assert child.run_query("SELECT 'child'")[0].to_list() == [("child",)]
                    os._exit(0)
                except BaseException as e:
                    print("child:", repr(e), file=sys.stderr)
                    os._exit(1)
            statuses.append(wait_child(pid))
        stop.set()
        busy.join(30)
        assert statuses == [0] * 8, statuses
        answers = [r.get()[0].to_list()[0][1] for r in in_flight]
        assert answers == list(range(6)), answers
        print("ok")
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr
    assert no_inherited_queries(server)


def test_child_of_a_process_without_a_runtime(server):
    # The fork comes before any session: the child simply starts the runtime.
    proc = run_program("""
        pid = os.fork()
        if pid == 0:
            bound_child()
            ok = config().build().status() is vd.SessionStatus.Connected
            os._exit(0 if ok else 1)
        assert wait_child(pid) == 0
        assert config().build().status() is vd.SessionStatus.Connected
        print("ok")
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), proc.stderr


# The worker writes trace records to a pipe while the parent forks: a child
# must not inherit a lock that the worker held (the log's, the door through
# which the worker enters Python, the list of due wake-ups), neither in its
# first blocking call nor when it exits as programs do, through its exit hooks.
@unsafe_fork_under_asan
@pytest.mark.parametrize("run_index", range(5))
def test_fork_while_the_worker_logs(server, run_index):
    proc = run_program("""
        import asyncio
        vd.set_log_level(vd.LOG_TRACE)
        parent = config().build()
        assert parent.status() is vd.SessionStatus.Connected
        stop = threading.Event()
        def keep_querying():
            while not stop.is_set():
                parent.run_query("SELECT 1")
        async def keep_awaiting():
            while not stop.is_set():
                await parent.async_run_query("SELECT 2")
        flows = [threading.Thread(target=keep_querying),
                 threading.Thread(target=lambda: asyncio.run(keep_awaiting()))]
        for flow in flows:
            flow.start()
        statuses = []
        for _ in range(30):
            pid = os.fork()
            if pid == 0:
                bound_child()
                child = config().build()
                assert child.run_query("SELECT 'child'")[0].to_list() == [("child",)]
                sys.exit(0)
            statuses.append(wait_child(pid))
        stop.set()
        for flow in flows:
            flow.join(30)
        assert statuses == [0] * 30, statuses
        print("ok")
    """, server.address)
    # what is not a log record: the failure, and the stacks of a child that hung
    not_logged = [line for line in proc.stderr.splitlines() if not line.startswith(("[", "    "))]
    assert (proc.returncode, proc.stdout) == (0, "ok\n"), "\n".join(not_logged)
