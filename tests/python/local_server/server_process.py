"""`python -m vorn_local` in a child process, for the tests that need a
whole server process: its resident size, its log lines as they come, its
exit on a signal."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Dict, List

import child_process

import vorn_local

PACKAGE_ROOT = str(Path(vorn_local.__file__).resolve().parent.parent)


def program_env() -> Dict[str, str]:
    """The environment in which the child runs the vorn_local imported here."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, env.get("PYTHONPATH")]))
    return env


class ServerProcess:
    def __init__(self, *args: str, start_timeout: float = 60.0):
        self.proc = subprocess.Popen([sys.executable, "-X", "faulthandler", "-m", "vorn_local", "--port", "0",
                                      *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=program_env())
        self._lines: List[str] = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()
        self.address = ""
        self._listening = threading.Thread(target=self._read_listening_line, daemon=True)
        self._listening.start()
        self._listening.join(child_process.bound(start_timeout))
        if not self.address:
            self.kill()
            raise AssertionError(f"no listening line; stderr:\n{self.stderr()}")

    def _read_listening_line(self) -> None:
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if line.startswith("vorn_local listening on "):
            self.address = line.split()[-1]

    def _read_stderr(self) -> None:
        assert self.proc.stderr is not None
        for line in self.proc.stderr:
            with self._cond:
                self._lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def stderr(self) -> str:
        with self._cond:
            return "\n".join(self._lines)

    def wait_for_line(self, text: str, timeout: float) -> str:
        """The first log line holding `text`; AssertionError after `timeout`
        seconds (scaled for the sanitized run)."""
        deadline = time.monotonic() + child_process.bound(timeout)
        with self._cond:
            while True:
                for line in self._lines:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"no log line with {text!r}; stderr:\n" + "\n".join(self._lines))
                self._cond.wait(min(left, 0.2))

    def rss_mib(self) -> float:
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmRSS")

    def stop(self, sig: int = signal.SIGTERM, timeout: float = 30.0) -> float:
        """Sends the signal; the seconds until the process exited. A process
        still running after `timeout` (scaled) has its stacks shown."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        try:
            self.proc.wait(child_process.bound(timeout))
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGABRT)  # faulthandler writes every thread's stack
            self.proc.wait(30)
            self._reader.join(10)
            raise AssertionError(f"still running {timeout} s after the signal; stderr:\n{self.stderr()}") from None
        elapsed = time.monotonic() - start
        self._reader.join(10)
        return elapsed

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)

    def __enter__(self) -> "ServerProcess":
        return self

    def __exit__(self, *exc: object) -> None:
        self.kill()
        for pipe in (self.proc.stdout, self.proc.stderr):
            if pipe is not None:
                pipe.close()


def wait_until(predicate: Callable[[], bool], timeout: float, what: str) -> None:
    """Polls predicate() until it holds; AssertionError after `timeout` (scaled)."""
    deadline = time.monotonic() + child_process.bound(timeout)
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.05)
