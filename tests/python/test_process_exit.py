"""Programs that end with sessions open, or with calls still waiting, must
exit promptly; the server runs in this process, the program in a child."""

from __future__ import annotations

import subprocess
import textwrap

import pytest

from child_process import SANITIZED, bound, finish_all, python_argv, run, start

pytestmark = pytest.mark.timeout(90)

PRELUDE = """
    import sys, threading, asyncio
    import _vorn_driver_py as vd
    address = sys.argv[1]
    def config(*hosts):
        return vd.SessionConfig().hosts(list(hosts)).user("o", "u", "p")
"""


# An object freed during interpreter finalization that keeps the main thread
# there for a second (GIL released): a reply arriving meanwhile meets a
# finalizing interpreter. A body may set `after_sleep`, a callable whose
# result is printed after that second.
SLOW_EXIT = """
    import os, time, types
    class SlowExit:
        def __init__(self, after):
            self.after = after
        def __del__(self, sleep=time.sleep, write=os.write):
            write(1, b"finalizing\\n")
            sleep(1.0)
            if self.after is not None:
                write(1, f"{self.after()}\\n".encode())
    holder = types.ModuleType("slow_exit_holder")
    holder.obj = SlowExit(globals().get("after_sleep"))
    sys.modules["slow_exit_holder"] = holder
    del holder
"""


def program(body: str, slow_exit: bool = False, prologue: str = "", epilogue: str = "") -> str:
    code = textwrap.dedent(prologue) + textwrap.dedent(PRELUDE) + textwrap.dedent(body)
    if slow_exit:
        code += textwrap.dedent(SLOW_EXIT)
    return code + textwrap.dedent(epilogue)


def run_program(body: str, address: str, slow_exit: bool = False) -> subprocess.CompletedProcess:
    return run(python_argv(program(body, slow_exit), address), bound(30))


def test_sessions_open_at_the_end(server):
    proc = run_program("""
        connected = config(address).build()
        assert connected.status() is vd.SessionStatus.Connected
        # one more that keeps trying to reach a closed port for ever
        trying = config("127.0.0.1:1").connect_max_retry_count(-1).build()
        print("done")
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "done\n"), proc.stderr


def test_blocking_call_pending_in_another_thread(server):
    proc = run_program("""
        handle = config(address).build()
        started = threading.Event()
        def wait_forever():
            started.set()
            handle.run_query("SELECT vorn_sleep(60)")
        threading.Thread(target=wait_forever, daemon=True).start()
        started.wait(10)
        print("leaving")
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "leaving\n"), proc.stderr
    server.wait_for(lambda rec: rec.connections and rec.connections[0].closed, timeout=10)


def test_blocking_reply_arriving_during_finalization(server):
    # The waiting thread wakes while the interpreter finalizes; CPython ends
    # such a thread by unwinding its stack, which must not abort the process.
    proc = run_program("""
        handle = config(address).build()
        started = threading.Event()
        def wait_reply():
            started.set()
            handle.run_query("SELECT vorn_sleep(0.3)")
            print("returned")
        threading.Thread(target=wait_reply, daemon=True).start()
        started.wait(10)
    """, server.address, slow_exit=True)
    assert (proc.returncode, proc.stdout) == (0, "finalizing\n"), proc.stderr


def test_awaitable_wake_up_during_finalization(server):
    # An event loop on a daemon thread awaits a reply that lands while the
    # interpreter finalizes: the worker must not take the GIL then.
    proc = run_program("""
        handle = config(address).build()
        assert handle.status() is vd.SessionStatus.Connected
        waiting = threading.Event()
        async def wait_reply():
            aw = handle.async_run_query("SELECT vorn_sleep(0.3)")
            waiting.set()
            await aw
            print("returned")
        threading.Thread(target=lambda: asyncio.run(wait_reply()), daemon=True).start()
        waiting.wait(10)
        print(handle.run_query("SELECT 7")[0].to_list()[0][0], flush=True)
        # the worker must still be alive to answer this during finalization
        after_sleep = lambda h=handle: h.run_query("SELECT 8")[0].to_list()[0][0]
    """, server.address, slow_exit=True)
    assert (proc.returncode, proc.stdout) == (0, "7\nfinalizing\n8\n"), proc.stderr
    assert len(server.record.queries()) == 3


def test_closed_event_loop_is_tolerated(server):
    proc = run_program("""
        handle = config(address).build()
        loop = asyncio.new_event_loop()
        # drive the awaitable inside a loop, then close the loop before the reply
        async def start():
            aw = handle.async_run_query("SELECT vorn_sleep(0.3), 1")
            fut = aw.send(None)
            return aw, fut
        aw, fut = loop.run_until_complete(start())
        loop.close()
        print(handle.run_query("SELECT vorn_sleep(0.6), 2")[0].to_list()[0][1])
    """, server.address)
    assert (proc.returncode, proc.stdout) == (0, "2\n"), proc.stderr


# An exit hook registered before the module is imported runs after the
# module's own: it holds the GIL for about half a second while a wake-up
# becomes due, then finalization runs Python code, which hands the GIL to any
# thread that waits for it; CPython ends such a thread by unwinding its stack.
# The sum allocates nothing (one int, repeated), so that it takes as long in
# the sanitized run, whose every allocation goes through the sanitizer.
HOLD_GIL_AT_EXIT = """
    import atexit, itertools
    atexit.register(sum, itertools.repeat(1, 150_000_000))
"""
BUSY_FINALIZATION = """
    import time, types
    class BusyFinalizer:
        def __del__(self, clock=time.monotonic):
            end = clock() + 0.5
            while clock() < end:
                pass
    holder = types.ModuleType("busy_finalizer_holder")
    holder.obj = BusyFinalizer()
    sys.modules["busy_finalizer_holder"] = holder
    del holder
"""

# Each body leaves an event loop on a daemon thread with wake-ups that come
# due one by one over the 1.5 s after the main thread has ended, so that some
# of them meet the start of finalization.
WAKE_UPS_AT_EXIT = {
    "reply": """
        handle = config(address).build()
        assert handle.status() is vd.SessionStatus.Connected
        async def main():
            tasks = [asyncio.ensure_future(handle.async_run_query(f"SELECT vorn_sleep({i / 10})"))
                     for i in range(1, 16)]
            await asyncio.sleep(0)  # the queries are sent
            ready.set()
            await asyncio.gather(*tasks)
    """,
    "room_in_the_queue": """
        # each session waits for a challenge that never comes, its queue unread
        # until its attempt times out
        handles = [config(address).connect_timeout(i / 10).connect_max_retry_count(1)
                   .connect_backoff_base_duration(0.01).build() for i in range(1, 16)]
        async def main():
            for handle in handles:
                for _ in range(8):
                    await handle.async_restart()
            tasks = [asyncio.ensure_future(handle.async_restart()) for handle in handles]
            await asyncio.sleep(0)  # waiting for room
            ready.set()
            await asyncio.gather(*tasks)
    """,
    "dropped_awaitable": """
        handle = config(address).build()
        assert handle.status() is vd.SessionStatus.Connected
        async def main():
            for i in range(1, 16):
                awaitable = handle.async_run_query(f"SELECT vorn_sleep({i / 10})")
                awaitable.send(None)  # the query is sent
                awaitable.close()
            ready.set()
            await asyncio.sleep(30)
    """,
}


@pytest.mark.parametrize("wake_up", sorted(WAKE_UPS_AT_EXIT))
def test_wake_up_racing_interpreter_exit(server, wake_up):
    if wake_up == "room_in_the_queue":
        server.set_faults(no_challenge=True)
    code = program(WAKE_UPS_AT_EXIT[wake_up] + """
        ready = threading.Event()
        threading.Thread(target=lambda: asyncio.run(main()), daemon=True).start()
        assert ready.wait(10)
        print("leaving")
    """, prologue=HOLD_GIL_AT_EXIT, epilogue=BUSY_FINALIZATION)
    # The race is lost only sometimes: several programs at once. Together they
    # took 9 s on a loaded machine, 67 s there under AddressSanitizer.
    programs = [start(python_argv(code, server.address)) for _ in range(4)]
    for proc, (out, err) in zip(programs, finish_all(programs, bound(60))):
        assert (proc.returncode, out) == (0, "leaving\n"), err


# A first conversion prepares its script once per process (importing NumPy,
# pandas or pyarrow); the main thread ends while a daemon thread is at it.
# The exits are spread over the preparation.
@pytest.mark.skipif(SANITIZED, reason="CPython ends the converting thread by unwinding it; GCC 12's "
                    "AddressSanitizer then fails its own stack check (asan_thread.cpp:371) in "
                    "__asan_handle_no_return; the plain run covers the race")
@pytest.mark.timeout(180)
@pytest.mark.parametrize("call", ["to_numpy()", "to_pandas()", "to_arrow()",
                                  "column_values([0])"])
def test_first_conversion_racing_interpreter_exit(server, call):
    code = program(f"""
        import time
        handle = config(address).build()
        [part] = handle.run_query('SELECT 1 AS "a [i32]"')
        started = threading.Event()
        def convert():
            started.set()
            part.{call}
        threading.Thread(target=convert, daemon=True).start()
        assert started.wait(10)
        time.sleep(float(sys.argv[2]))
        print("leaving")
    """)
    programs = [start(python_argv(code, server.address, str(i * 0.05))) for i in range(10)]
    for proc, (out, err) in zip(programs, finish_all(programs, bound(120))):
        assert (proc.returncode, out) == (0, "leaving\n") and "Fatal Python" not in err, err
