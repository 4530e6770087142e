"""Threads that run the blocking calls of one server (SQLite statements).

A call never waits for a thread: when none is idle, a new one starts (the
statement scheduler bounds how many calls run at once). An idle thread ends
after IDLE_SECONDS. The threads are daemon threads, so a statement that
ignores a stop cannot keep the process from exiting; a write that was never
committed is rolled back by SQLite when the file is next opened."""

from __future__ import annotations

import asyncio
import queue
import threading
from typing import Any, Callable, Optional, TypeVar

T = TypeVar("T")
Job = Callable[[], None]

IDLE_SECONDS = 30.0


class WorkerThreads:
    def __init__(self, name: str = "vorn-sql") -> None:
        self._name = name
        self._jobs: "queue.SimpleQueue[Optional[Job]]" = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._idle = 0  # waiting threads not yet promised a job
        self._threads = 0
        self._closed = False

    @property
    def threads(self) -> int:
        return self._threads

    def run(self, fn: Callable[[], T]) -> "asyncio.Future[T]":
        """fn() on a worker thread; the future is resolved on the calling loop."""
        loop = asyncio.get_running_loop()
        future: asyncio.Future[T] = loop.create_future()

        def job() -> None:
            try:
                result = fn()
            except BaseException as err:  # handed to the awaiting side
                _resolve(loop, future, None, err)
            else:
                _resolve(loop, future, result, None)

        with self._lock:
            if self._closed:
                raise RuntimeError("worker threads closed")
            if self._idle:
                self._idle -= 1
                self._jobs.put(job)
                return future
            self._threads += 1
        threading.Thread(target=self._main, args=(job,), name=self._name, daemon=True).start()
        return future

    def close(self) -> None:
        """Idle threads end now, busy ones after their call."""
        with self._lock:
            self._closed = True
            idle, self._idle = self._idle, 0
        for _ in range(idle):
            self._jobs.put(None)

    def _main(self, job: Optional[Job]) -> None:
        while job is not None:
            job()
            job = None  # no reference to the finished call while idle
            with self._lock:
                if self._closed:
                    break
                self._idle += 1
            while True:
                try:
                    job = self._jobs.get(timeout=IDLE_SECONDS)
                    break
                except queue.Empty:
                    with self._lock:
                        if self._idle:  # no job is promised to a waiting thread
                            self._idle -= 1
                            break
        with self._lock:
            self._threads -= 1


def _resolve(loop: asyncio.AbstractEventLoop, future: "asyncio.Future[Any]", result: Any,
             err: Optional[BaseException]) -> None:
    def settle() -> None:
        if future.done():
            return
        if err is not None:
            future.set_exception(err)
        else:
            future.set_result(result)

    try:
        loop.call_soon_threadsafe(settle)
    except RuntimeError:  # the loop is closed: nobody waits any more
        pass
