"""python -m vorn_local: run the local server until SIGINT or SIGTERM."""

from __future__ import annotations

import argparse
import asyncio
import logging
import signal
import sqlite3
import sys
from typing import Callable, List, Optional

from . import memory
from .credentials import parse_user
from .record import Record
from .server import DEFAULT_MAX_UNSENT, DEFAULT_PER_CONNECTION, DEFAULT_PORT, DEFAULT_WORKERS, VornServer

log = logging.getLogger("vorn_local")
SQL_SHOWN = 200  # characters of a query text in the record printed at the stop


def _user(text: str) -> str:
    try:
        parse_user(text)
    except ValueError as err:
        raise argparse.ArgumentTypeError(str(err)) from None
    return text


def _at_least(low: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        value = int(text)
        if value < low:
            raise argparse.ArgumentTypeError(f"must be {low} or more, got {value}")
        return value

    return parse


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="vorn_local", description="A VORN server backed by SQLite.",
        epilog="It prints one line, 'vorn_local listening on HOST:PORT', once it accepts connections; "
               "logs go to standard error. SIGINT or SIGTERM stop it within two seconds with exit "
               "status 0: what is in flight is answered with an error, acknowledged writes are kept.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=_at_least(0), default=DEFAULT_PORT,
                   help=f"port (default {DEFAULT_PORT}; 0 picks a free one)")
    p.add_argument("--db", default=None, metavar="PATH",
                   help="SQLite database file, created if missing, switched to WAL mode "
                        "(default: a private temporary one, removed at the stop)")
    p.add_argument("--demo", action="store_true",
                   help="load the demo tables, replacing any of their names, in one transaction")
    p.add_argument("--user", action="append", type=_user, default=[], metavar="ORG:USER:PASSWORD",
                   help="accept only these credentials (repeatable; default: accept any)")
    p.add_argument("--workers", type=_at_least(1), default=DEFAULT_WORKERS, metavar="N",
                   help=f"statements running at once in all (default {DEFAULT_WORKERS}); a connection's "
                        "first statement runs even beyond it")
    p.add_argument("--per-connection", type=_at_least(1), default=DEFAULT_PER_CONNECTION, metavar="N",
                   help=f"statements one connection runs at once (default {DEFAULT_PER_CONNECTION}); "
                        "its others wait in order")
    p.add_argument("--max-unsent-mib", type=_at_least(0), default=DEFAULT_MAX_UNSENT >> 20, metavar="MIB",
                   help=f"stop reading a connection while its unsent answers and waiting queries exceed "
                        f"this many MiB (default {DEFAULT_MAX_UNSENT >> 20})")
    p.add_argument("--record", type=_at_least(0), default=0, metavar="N",
                   help="keep the last N frames received (never passwords) and log them at the stop "
                        "(default 0: keep none)")
    p.add_argument("--log-level", default="INFO", choices=["DEBUG", "INFO", "WARNING", "ERROR"],
                   type=str.upper, help="log level on standard error (default INFO)")
    return p


def _log_record(record: Record) -> None:
    frames = record.frames()
    log.info("the last %d frames received:", len(frames))
    for f in frames:
        sql = f.sql if f.sql is None or len(f.sql) <= SQL_SHOWN else f.sql[:SQL_SHOWN] + "..."
        log.info("  connection %d %s tag %d%s%s%s", f.connection, f.name, f.tag,
                 f" guid {f.guid}" if f.guid else "", f" user {f.org}:{f.user}" if f.user is not None else "",
                 f" sql {sql!r}" if sql is not None else "")


async def _serve(args: argparse.Namespace) -> int:
    server = VornServer(host=args.host, port=args.port, db=args.db, demo=args.demo, users=args.user or None,
                        workers=args.workers, per_connection=args.per_connection,
                        max_unsent=args.max_unsent_mib << 20, record=args.record)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        await server.start()
    except OSError as err:
        log.error("cannot listen on %s:%s: %s", args.host, args.port, err)
        await server.stop()
        return 1
    except sqlite3.Error as err:
        what = "load the demo tables into" if args.demo else "open"
        log.error("cannot %s %s: %s", what, args.db or "the database", err)
        await server.stop()
        return 1
    sys.stdout.write(f"vorn_local listening on {args.host}:{server.port}\n")
    sys.stdout.flush()
    await stop.wait()
    log.info("stopping")
    await server.stop()
    if args.record:
        _log_record(server.record)
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    memory.map_large_blocks()
    logging.basicConfig(stream=sys.stderr, level=getattr(logging, args.log_level),
                        format="vorn_local %(levelname)s %(message)s")
    return asyncio.run(_serve(args))


if __name__ == "__main__":
    sys.exit(main())
