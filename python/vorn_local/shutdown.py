"""Stopping a server promptly, whatever its statements wait for.

What is in flight is answered with an error part: statements waiting for a
worker at once, running ones once interrupted (a lock wait gives up within
one slice). A write whose answer went out was committed before it, so it is
kept. Each step has its own deadline; together they stay under two seconds
so a process manager's stop never has to escalate."""

from __future__ import annotations

import asyncio
from typing import TYPE_CHECKING, Any

from . import protocol as P

if TYPE_CHECKING:
    from .server import VornServer

STATEMENTS_SECONDS = 1.0  # for running statements to return from their workers
FLUSH_SECONDS = 0.3  # for the answers to be written
CLOSE_SECONDS = 0.3  # for the connections to close


class ServerStopping(Exception):
    pass


async def shut_down(server: "VornServer") -> None:
    server.stopping = True
    server.close_listener()
    loop = asyncio.get_running_loop()
    if server.db is not None:
        server.db.stop()
    if server.scheduler is not None:
        for job in server.scheduler.stop():
            refused: asyncio.Future[Any] = loop.create_future()
            refused.set_exception(ServerStopping(P.TEXT_STOPPING))
            job.done(refused)
    for rq in list(server.running.values()):
        rq.end(P.CODE_INTERNAL, P.TEXT_STOPPING)
    if server.scheduler is not None:
        try:
            await asyncio.wait_for(server.scheduler.wait_idle(), STATEMENTS_SECONDS)
        except asyncio.TimeoutError:
            server.log.warning("stopping with %d statements still running", server.scheduler.running)
    conns = list(server.connections.values())
    if conns:
        drains = [loop.create_task(c.outbox.drain()) for c in conns]
        await asyncio.wait(drains, timeout=FLUSH_SECONDS)
        for d in drains:
            d.cancel()  # a client that does not read gets no more time
    for conn in conns:
        conn.abort("server stopping")
    await server.wait_tasks(CLOSE_SECONDS)
    server.workers.close()
    if server.db is not None:
        db, server.db = server.db, None
        db.close()
