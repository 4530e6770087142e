"""Child interpreters for tests that run a program to its end. A child is
given a bound far above its slowest honest run, scaled for the sanitized
build, so that a slow machine is not taken for a hang; a child still running
at the bound is made to dump every thread's stack (faulthandler, on in every
child), and the failure shows that dump."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from typing import Any, List, Sequence, Tuple

# scripts/test-sanitized.sh preloads AddressSanitizer's runtime, which makes
# the interpreter several times slower.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
SLOWDOWN = 4.0 if SANITIZED else 1.0


def bound(seconds: float) -> float:
    """A bound of `seconds` on a plain build, scaled for this run."""
    return seconds * SLOWDOWN


def python_argv(code: str, *args: str) -> List[str]:
    return [sys.executable, "-X", "faulthandler", "-c", code, *args]


def start(argv: Sequence[str], **popen_args: Any) -> subprocess.Popen:
    return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            **popen_args)


def finish(proc: subprocess.Popen, seconds: float) -> Tuple[str, str]:
    """The child's output once it has exited; AssertionError with its stacks
    if it runs for more than `seconds`."""
    try:
        return proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        pass
    proc.send_signal(signal.SIGABRT)  # faulthandler writes every thread's stack
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    raise AssertionError(f"child still running after {seconds:.0f} s\n"
                         f"--- stdout\n{out}\n--- stderr (stacks at the bound)\n{err}")


def finish_all(procs: Sequence[subprocess.Popen], seconds: float) -> List[Tuple[str, str]]:
    """finish() for children that run at once, all within `seconds`."""
    deadline = time.monotonic() + seconds
    try:
        return [finish(p, max(deadline - time.monotonic(), 0.1)) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.communicate()


def run(argv: Sequence[str], seconds: float, **popen_args: Any) -> subprocess.CompletedProcess:
    proc = start(argv, **popen_args)
    out, err = finish(proc, seconds)
    return subprocess.CompletedProcess(list(argv), proc.returncode, out, err)
