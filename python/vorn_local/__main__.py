"""python -m vorn_local: run the local server until SIGINT or SIGTERM."""

from __future__ import annotations

import argparse
import asyncio
import logging
import signal
import sys
from typing import List, Optional

from .server import VornServer, parse_user


def _user(text: str) -> str:
    try:
        parse_user(text)
    except ValueError as err:
        raise argparse.ArgumentTypeError(str(err)) from None
    return text


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="vorn_local", description="A VORN server backed by SQLite.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=31339, help="port (default 31339; 0 picks a free one)")
    p.add_argument("--db", default=None, help="SQLite database file (default: a private temporary one)")
    p.add_argument("--demo", action="store_true", help="load the demo tables")
    p.add_argument("--user", action="append", type=_user, default=[], metavar="ORG:USER:PASSWORD",
                   help="accept only these credentials (repeatable; default: accept any)")
    p.add_argument("--log-level", default="INFO", help="log level on standard error (default INFO)")
    return p


async def _serve(args: argparse.Namespace) -> int:
    server = VornServer(host=args.host, port=args.port, db=args.db, demo=args.demo, users=args.user or None)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        await server.start()
    except OSError as err:
        logging.getLogger("vorn_local").error("cannot listen on %s:%s: %s", args.host, args.port, err)
        await server.stop()
        return 1
    sys.stdout.write(f"vorn_local listening on {args.host}:{server.port}\n")
    sys.stdout.flush()
    await stop.wait()
    logging.getLogger("vorn_local").info("stopping")
    try:
        await asyncio.wait_for(server.stop(), timeout=5)
    except asyncio.TimeoutError:
        pass
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=getattr(logging, str(args.log_level).upper(), logging.INFO),
                        format="vorn_local %(levelname)s %(message)s")
    return asyncio.run(_serve(args))


if __name__ == "__main__":
    sys.exit(main())
