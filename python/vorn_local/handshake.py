"""The server's side of the handshake: challenge, credentials, success."""

from __future__ import annotations

import random

from . import protocol as P
from .connection import Closed, Connection


async def handshake(conn: Connection) -> None:
    f = conn.faults
    record = conn.server.record
    if f.no_challenge:
        while True:  # read and ignore until the client gives up
            await conn.read_exactly(1)
    if f.pong_before_challenge:
        conn.outbox.put(P.frame(P.PONG, random.getrandbits(64), b"\x01"))
    challenge = random.getrandbits(128)
    record.update(lambda: setattr(conn.record, "challenge_tag", challenge))
    conn.outbox.put(P.frame(P.AUTH_CHALLENGE, challenge, b"\x01"))
    msg = await conn.read_frame()
    conn.remember(msg)
    if msg.opcode != P.AUTH:
        raise P.FrameError(f"{P.OPCODE_NAMES[msg.opcode]} before authentication")
    users = conn.server.users
    ok = users is None or (msg.method == P.METHOD and (msg.org, msg.user, msg.password) in users)
    if f.refuse_auth or not ok:
        conn.outbox.put(P.frame(P.ERROR, challenge, b"\x00"))
        raise Closed("credentials refused", flush=True)
    reply_tag = (challenge + 1) % (1 << 128) if f.auth_wrong_tag else challenge
    conn.outbox.put(P.frame(P.AUTH_SUCCESS, reply_tag, b"\x01"))
    record.update(lambda: setattr(conn.record, "authenticated", True))
    conn.outbox.shaping = True
    if f.unknown_opcode is not None:
        conn.outbox.put(P.frame(f.unknown_opcode, 0, b"\x01"))
