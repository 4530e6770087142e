"""What the server does with each frame after the handshake."""

from __future__ import annotations

import asyncio
import re
from typing import Any

from . import protocol as P
from .connection import Connection
from .engine import RunningQuery, error_body
from .scheduler import Job

_GUID = re.compile(r"[0-9a-f]{16}")


def dispatch(conn: Connection, msg: P.ClientMessage) -> None:
    if msg.opcode == P.PING:
        _ping(conn, msg.tag)
    elif msg.opcode == P.QUERY:
        _query(conn, msg)
    elif msg.opcode == P.CANCEL:
        _cancel(conn, msg)
    else:
        raise P.FrameError(f"{P.OPCODE_NAMES[msg.opcode]} after authentication")


def _ping(conn: Connection, tag: int) -> None:
    if conn.faults.no_pong:
        return
    pong = P.frame(P.PONG, tag, b"\x01")
    delay = conn.faults.pong_delay
    if delay <= 0:
        conn.outbox.put(pong)
        return

    async def later() -> None:
        await asyncio.sleep(delay)
        if not conn.faults.no_pong:
            conn.outbox.put(pong)

    conn.spawn(later())


def _query(conn: Connection, msg: P.ClientMessage) -> None:
    # Registered before anything else is read, so a Cancel right behind the
    # query always finds it.
    guid = msg.guid or ""
    server = conn.server
    if not _GUID.fullmatch(guid) or guid in server.running:
        _answer(conn, error_body(P.CODE_INVALID_GUID, P.TEXT_INVALID_GUID, guid), msg.tag)
        return
    if server.stopping:
        _answer(conn, error_body(P.CODE_INTERNAL, P.TEXT_STOPPING, guid), msg.tag)
        return
    rq = RunningQuery(guid, conn.id)
    server.running[guid] = rq
    conn.queries.add(rq)
    sql = msg.sql or ""

    def done(outcome: "asyncio.Future[Any]") -> None:
        conn.forget(rq)
        err = outcome.exception()
        if err is not None:
            # The server stopped under it, or a fault of ours: the client
            # still gets an answer.
            buf = error_body(P.CODE_INTERNAL, str(err) or repr(err), guid)
            if not server.stopping:
                server.log.warning("query %s failed: %r", guid, err)
        else:
            buf = outcome.result()
        if conn.closed:
            conn.result_dropped(len(buf))
        else:
            _answer(conn, buf, msg.tag)

    assert server.scheduler is not None
    server.scheduler.submit(conn.jobs, Job(lambda: server.run_sql(sql, guid, rq), done, len(sql), rq))


def _cancel(conn: Connection, msg: P.ClientMessage) -> None:
    server = conn.server
    target = server.running.get(msg.guid or "")
    found = target.cancel() if target is not None else False
    if target is not None:
        owner = server.connections.get(target.connection_id)
        assert server.scheduler is not None
        job = server.scheduler.withdraw(owner.jobs, target) if owner is not None else None
        if job is not None:  # it was waiting for a worker: answered now
            answered: asyncio.Future[Any] = conn.loop.create_future()
            answered.set_result(error_body(P.CODE_CANCELED, P.TEXT_CANCELED, target.guid))
            job.done(answered)
    conn.outbox.put(P.cancel_result(msg.tag, found))


def _answer(conn: Connection, buf: bytearray, tag: int) -> None:
    P.seal_frame(buf, P.RESULT, tag)
    conn.results.deliver(buf)
