"""No C++ failure may end the process: a length that lies and memory that
runs out become Python exceptions. Each case runs in a child process, so a
regression shows as a failed test rather than a lost test run."""

from __future__ import annotations

import subprocess
import textwrap

import pytest

import child_process

pytestmark = pytest.mark.timeout(60)


def run_child(code: str) -> subprocess.CompletedProcess:
    return child_process.run(child_process.python_argv(textwrap.dedent(code)),
                             child_process.bound(30))


@pytest.mark.parametrize("length", [10**9, 2**31, 2**62])
def test_hosts_takes_a_sequence_length_as_a_hint_only(length):
    proc = run_child(f"""
        import _vorn_driver_py as vd
        class Liar(list):
            def __len__(self):
                return {length}
        config = vd.SessionConfig().hosts(Liar(["127.0.0.1:1", "127.0.0.1:2"]))
        print(repr(config).split("hosts: ")[1].split("]")[0] + "]")
    """)
    assert (proc.returncode, proc.stdout) == (0, '["127.0.0.1:1", "127.0.0.1:2"]\n'), proc.stderr


# After the session exists, the address space is capped so that the copy of
# a 400 MB argument cannot be allocated.
@pytest.mark.unsanitized_only
@pytest.mark.parametrize("call", [
    "vd.SessionConfig().host(text)",
    "handle.run_query(text)",
    "handle.async_run_query(text).send(None)",
    "handle.submit_query(text)",
])
def test_out_of_memory_is_a_memory_error(call):
    proc = run_child(f"""
        import resource
        import _vorn_driver_py as vd
        handle = vd.SessionConfig().host("127.0.0.1:1").user("o", "u", "p").build()
        text = "a" * 400_000_000
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (size + 200_000_000, resource.RLIM_INFINITY))
        try:
            {call}
        except MemoryError:
            print("MemoryError")
    """)
    assert (proc.returncode, proc.stdout) == (0, "MemoryError\n"), proc.stderr
