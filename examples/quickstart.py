#!/usr/bin/env python3
"""The first five minutes with the VORN driver.

Connects to a VORN server, runs queries blocking, submitted and from asyncio,
converts results to NumPy and pandas, shows how a failing query surfaces, and
reads a table through the Python Database API (vorn_driver) and pandas.read_sql,
and through the ADBC driver into pandas and Polars (with the `adbc` extra).
The queries use the demo tables of the local server:

    python -m vorn_local --demo --port 0        # prints its address
    python examples/quickstart.py HOST:PORT

The address comes from the command line, else from VORN_HOST, else
127.0.0.1:31339. Credentials come from VORN_USER (ORG:USER:PASSWORD); the local
server accepts any unless it was started with --user.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import sys
import time
import urllib.parse
import warnings
from typing import Any, Sequence, Tuple

import _vorn_driver_py as vd
import vorn_driver

DEFAULT_ADDRESS = "127.0.0.1:31339"
DEFAULT_USER = "demo:quickstart:secret"


def heading(title: str) -> None:
    print(f"\n== {title}")


def show(rows: vd.Rows) -> None:
    """Prints one result part as a small table under its row type."""
    count = len(rows)
    print(f"{rows.row_type!r}: {count} row{'' if count == 1 else 's'}")
    names = [name for name, _type, _nullable in rows.row_type.columns]
    cells = [[_cell(value) for value in row] for row in rows]
    widths = [max([len(name)] + [len(line[i]) for line in cells]) for i, name in enumerate(names)]
    for line in [names] + cells:
        print("  " + "  ".join(text.ljust(w) for text, w in zip(line, widths)).rstrip())


def _cell(value: Any) -> str:
    return "NULL" if value is None else str(value)


def split_credentials(credentials: str) -> Tuple[str, str, str]:
    org, user, password = (credentials.split(":", 2) + ["", ""])[:3]
    return org, user, password


def connect(address: str, credentials: str) -> vd.SessionHandle:
    heading(f"Session with {address}")
    org, user, password = split_credentials(credentials)
    config = (vd.SessionConfig()
              .host(address)
              .user(org, user, password)
              .connect_timeout(2.0)
              .connect_max_retry_count(1))
    print(config)  # the password is never printed
    # build() returns at once; the session connects in the background.
    session = config.build()
    # status() waits until the session has connected or given up.
    status = session.status()
    print("status:", status)
    if status is not vd.SessionStatus.Connected:
        sys.exit(f"could not connect to {address}: {status}")
    return session


def blocking_query(session: vd.SessionHandle) -> None:
    heading("A blocking query")
    # A query text may hold several statements: one Rows per statement.
    for rows in session.run_query("SELECT id, name, age, score, home FROM people ORDER BY id"):
        show(rows)


def submitted_query(session: vd.SessionHandle) -> None:
    heading("A submitted query, collected later")
    result, _cancel = session.submit_query(
        "SELECT count(*) AS trip_count, round(avg(dist), 3) AS avg_dist FROM trips")
    early = result.try_get()  # never waits
    print("right after submitting, try_get() gives:",
          "None (still running)" if early is None else "the result already")
    for rows in result.get():  # waits; the result can be read again later
        show(rows)


async def async_queries(session: vd.SessionHandle) -> None:
    heading("asyncio")
    rows = await session.async_run_query("SELECT name FROM people WHERE score > 80 ORDER BY name")
    print("high scores:", ", ".join(name for (name,) in rows[0]))

    # A timeout cancels the awaiting task, and the driver then asks the server
    # to cancel the query, so the server does not keep sleeping for 30 s.
    started = time.monotonic()
    try:
        await asyncio.wait_for(session.async_run_query("SELECT vorn_sleep(30)"), timeout=0.5)
    except asyncio.TimeoutError:
        print(f"SELECT vorn_sleep(30) timed out after {time.monotonic() - started:.1f} s; "
              "the server was asked to cancel it")
    print("status afterwards:", await session.async_status())


def conversions(session: vd.SessionHandle) -> None:
    heading("NumPy")
    # Numbers, times and ranges that are not nullable are read straight from
    # the packed row bytes. (NumPy refuses the None of a nullable number.)
    [trips] = session.run_query("SELECT id, started, fleet, span FROM trips ORDER BY id LIMIT 3")
    try:
        array = trips.to_numpy()
    except ModuleNotFoundError as exc:
        print(exc)
    else:
        import numpy as np

        with np.printoptions(formatter={"float_kind": lambda x: f"{x:.1f}"}):
            print(array)
        print("dtype:", array.dtype)
        print(f"{array.dtype.itemsize} bytes per record ({trips.row_type.row_size} as received)")

    heading("pandas")
    # Ranges become 2-tuples; a NULL in a float column becomes NaN.
    [trips] = session.run_query(
        "SELECT id, label, dist, fleet, span FROM trips ORDER BY id LIMIT 7")
    try:
        frame = trips.to_pandas()
    except ModuleNotFoundError as exc:
        print(exc)
    else:
        print(frame.to_string())
        print(frame.dtypes.to_string())


def failing_query(session: vd.SessionHandle) -> None:
    heading("A failing query")
    try:
        session.run_query("SELECT * FROM no_such_table")
    except RuntimeError as exc:
        # The server's error text, unchanged; the session stays usable.
        print("RuntimeError:", exc)


def database_api(address: str, credentials: str) -> None:
    heading("The Python Database API (vorn_driver)")
    org, user, password = split_credentials(credentials)
    # One connection is one session; parameters are sent as SQL literals.
    with vorn_driver.connect(hosts=address, org=org, user=user, password=password,
                             connect_timeout=2.0, connect_max_retry_count=1) as conn:
        cur = conn.cursor()
        cur.execute("SELECT id, name, age FROM people WHERE age >= %s ORDER BY id", (30,))
        print("columns:", [(name, type_code) for name, type_code, *_ in cur.description or ()])
        for row in cur:
            print(" ", row)
        try:
            import pandas as pd
        except ModuleNotFoundError as exc:
            print(exc)
            return
        with warnings.catch_warnings():  # pandas warns about any connection but SQLAlchemy's
            warnings.simplefilter("ignore", UserWarning)
            frame = pd.read_sql("SELECT name, score FROM people WHERE score > %(least)s ORDER BY name",
                                conn, params={"least": 80})
        print(frame.to_string())


def adbc_driver(address: str, credentials: str) -> None:
    heading("ADBC: pandas and Polars on Arrow data")
    try:
        import pandas as pd
        import polars as pl

        import adbc_driver_vorn.dbapi
    except ModuleNotFoundError as exc:
        print(f"skipped ({exc.name} is missing): pip install \"vorn-driver[adbc]\" pandas polars")
        return
    # The connection string is vorn_driver's DSN, its parts percent-encoded.
    userinfo = ":".join(urllib.parse.quote(part, safe="") for part in split_credentials(credentials))
    sql = "SELECT id, name, age, score, home FROM people ORDER BY id"
    with adbc_driver_vorn.dbapi.connect(f"vorn://{userinfo}@{address}") as conn:
        # Both read Arrow record batches; NULLs stay NULLs.
        print(pd.read_sql(sql, conn).to_string())
        print(pl.read_database(sql, conn))


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="A short tour of the VORN driver.")
    parser.add_argument("address", nargs="?",
                        default=os.environ.get("VORN_HOST", DEFAULT_ADDRESS),
                        help="server address HOST:PORT "
                             f"(default: $VORN_HOST, else {DEFAULT_ADDRESS})")
    args = parser.parse_args(argv)

    session = connect(args.address, os.environ.get("VORN_USER", DEFAULT_USER))
    try:
        blocking_query(session)
        submitted_query(session)
        asyncio.run(async_queries(session))
        conversions(session)
        failing_query(session)
    finally:
        session.stop()
    database_api(args.address, os.environ.get("VORN_USER", DEFAULT_USER))
    adbc_driver(args.address, os.environ.get("VORN_USER", DEFAULT_USER))
    heading("Done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
