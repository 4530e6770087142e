"""A fair share of the worker threads for each connection.

Each connection runs at most `per_connection` statements at once; the rest
wait in arrival order. A connection's first statement always starts at once,
so a new connection never waits behind a busy one; further statements of a
connection start while fewer than `shared` statements run in all, and when
one ends the waiting connections take turns."""

from __future__ import annotations

import asyncio
from collections import deque
from dataclasses import dataclass
from typing import Any, Callable, Deque, List, Optional, Set

from .workers import WorkerThreads


@dataclass(eq=False)
class Job:
    work: Callable[[], Any]  # runs on a worker thread
    done: Callable[["asyncio.Future[Any]"], None]  # on the loop, with work's outcome
    size: int = 0  # bytes it holds while it waits
    key: Any = None  # what withdraw() finds it by


class JobQueue:
    """One connection's jobs."""

    def __init__(self, may_start: Callable[[], bool], changed: Callable[[], None]):
        self.may_start = may_start  # false while the connection holds too much
        self.changed = changed  # called after jobs left the queue
        self.waiting: Deque[Job] = deque()
        self.waiting_bytes = 0
        self.running = 0
        self.in_turn = False  # in the scheduler's rotation


class FairScheduler:
    def __init__(self, workers: WorkerThreads, shared: int, per_connection: int):
        self.check_limits(shared, per_connection)
        self.shared = shared
        self.per_connection = per_connection
        self._workers = workers
        self._queues: Set[JobQueue] = set()
        self._turns: Deque[JobQueue] = deque()
        self._stopped = False
        self.running = 0
        self._idle = asyncio.Event()
        self._idle.set()

    @staticmethod
    def check_limits(shared: int, per_connection: int) -> None:
        if shared < 1 or per_connection < 1:
            raise ValueError(f"worker limits must be 1 or more, got {shared} and {per_connection}")

    def open_queue(self, may_start: Callable[[], bool], changed: Callable[[], None]) -> JobQueue:
        queue = JobQueue(may_start, changed)
        self._queues.add(queue)
        return queue

    def submit(self, queue: JobQueue, job: Job) -> None:
        queue.waiting.append(job)
        queue.waiting_bytes += job.size
        self.poke(queue)

    def withdraw(self, queue: JobQueue, key: Any) -> Optional[Job]:
        """Takes a waiting job out of its queue."""
        for job in queue.waiting:
            if job.key is key:
                queue.waiting.remove(job)
                queue.waiting_bytes -= job.size
                queue.changed()
                return job
        return None

    def forget(self, queue: JobQueue) -> List[Job]:
        """The waiting jobs of a connection that ended, which will not run."""
        self._queues.discard(queue)
        jobs = list(queue.waiting)
        queue.waiting.clear()
        queue.waiting_bytes = 0
        if queue.in_turn:
            queue.in_turn = False
            self._turns.remove(queue)
        return jobs

    def stop(self) -> List[Job]:
        """No job starts from now on; returns those that were waiting."""
        self._stopped = True
        jobs: List[Job] = []
        for queue in list(self._queues):
            jobs += self.forget(queue)
        return jobs

    async def wait_idle(self) -> None:
        await self._idle.wait()

    def poke(self, queue: JobQueue) -> None:
        """Starts what the queue may start now."""
        started = False
        while (queue.waiting and not self._stopped and queue.running < self.per_connection
               and queue.may_start()):
            if queue.running and self.running >= self.shared:
                if not queue.in_turn:
                    queue.in_turn = True
                    self._turns.append(queue)
                break
            job = queue.waiting.popleft()
            queue.waiting_bytes -= job.size
            self._start(queue, job)
            started = True
        if started:
            queue.changed()

    def _start(self, queue: JobQueue, job: Job) -> None:
        queue.running += 1
        self.running += 1
        self._idle.clear()
        self._workers.run(job.work).add_done_callback(lambda fut: self._finished(queue, job, fut))

    def _finished(self, queue: JobQueue, job: Job, fut: "asyncio.Future[Any]") -> None:
        queue.running -= 1
        self.running -= 1
        if not self.running:
            self._idle.set()
        job.done(fut)
        for _ in range(len(self._turns)):
            if self.running >= self.shared:
                break
            turn = self._turns.popleft()
            turn.in_turn = False
            self.poke(turn)
        self.poke(queue)
