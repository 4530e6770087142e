"""Demo tables: every column type, nulls included, and one larger table."""

from __future__ import annotations

import json
import sqlite3
from typing import Any, List

from .coltypes import BLOB, BOOL, FLOAT, FLOAT_PAIR, INT, INT_PAIR, SHAPE, TEXT, TYPES, ColumnType
from .engine import Database

TRIPS_ROWS = 100_000


def _values(t: ColumnType) -> List[Any]:
    """Three values of a type: its low end, its high end and an ordinary one."""
    if t.kind == BOOL:
        return [0, 1, 1]
    if t.kind == INT:
        hi = min(t.hi, (1 << 63) - 1)  # type: ignore[type-var]  # a table column cannot hold more than i64
        return [t.lo, hi, 7]
    if t.kind == FLOAT:
        if t.name in ("ts", "tp"):
            return [0.0, 1700000000.5, -1.25]
        big = 3.4028234663852886e38 if t.fmt == "f" else 1.7976931348623157e308
        return [-1.5, big, 0.25]
    if t.kind == INT_PAIR:
        hi = min(t.hi, (1 << 63) - 1)  # type: ignore[type-var]
        return [json.dumps([t.lo, hi]), json.dumps([hi, t.lo]), json.dumps([1, 5])]
    if t.kind == FLOAT_PAIR:
        return [json.dumps([0.5, 1.5]), json.dumps([-2.0, 1e10]), json.dumps([1.5, -2.0])]
    if t.kind == SHAPE:
        return [b"", bytes([1, 2, 3]), t.name.encode() + b"\x00\xff"]
    if t.kind == TEXT:
        return ["", "hello", "h\u00e9llo \u2713"]
    if t.kind == BLOB:
        return [b"", b"\x00\xff", b"\xde\xad\xbe\xef"]
    raise AssertionError(t.kind)


def _all_types(con: sqlite3.Connection) -> None:
    types = sorted(TYPES.values(), key=lambda t: t.type_id)
    cols = ", ".join(f'c_{t.name} "{t.name}"' for t in types)
    ncols = ", ".join(f'c_{t.name} "{t.name}?"' for t in types)
    con.execute(f"CREATE TABLE all_types (id i64, {cols})")
    con.execute(f"CREATE TABLE all_types_null (id i64, {ncols})")
    values = [_values(t) for t in types]
    marks = ", ".join("?" * (len(types) + 1))
    rows = [[i] + [v[i] for v in values] for i in range(3)]
    con.executemany(f"INSERT INTO all_types VALUES ({marks})", rows)
    null_rows = [
        rows[0],
        [1] + [None] * len(types),
        [2] + [v[2] if k % 2 else None for k, v in enumerate(values)],
    ]
    con.executemany(f"INSERT INTO all_types_null VALUES ({marks})", null_rows)


def _people(con: sqlite3.Connection) -> None:
    con.execute('CREATE TABLE people (id i64, name text, age "u8?", score "f64?", home "point?")')
    con.executemany("INSERT INTO people VALUES (?, ?, ?, ?, ?)", [
        (1, "Ada", 36, 91.5, "[51.5, -0.12]"),
        (2, "Brin", None, 77.0, None),
        (3, "Chidi", 41, None, "[40.7, -74.0]"),
        (4, "Dana", 29, 88.25, "[35.7, 139.7]"),
        (5, "Ezra", None, None, None),
    ])


def _trips(con: sqlite3.Connection) -> None:
    con.execute('CREATE TABLE trips (id i64, label text, pos point, dist "f64?", '
                'started ts, fare "i32?", fleet u8, span tsrange)')
    con.execute(f"""
        INSERT INTO trips
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {TRIPS_ROWS})
        SELECT i,
               'trip-' || i,
               json_array((i % 1800) / 10.0 - 90.0, (i % 3600) / 10.0 - 180.0),
               CASE WHEN i % 7 = 0 THEN NULL ELSE (i % 500) * 0.75 END,
               1700000000.0 + i * 60.5,
               CASE WHEN i % 11 = 0 THEN NULL ELSE (i * 37) % 10000 - 2000 END,
               i % 256,
               json_array(1700000000.0 + i * 60.5, 1700000000.0 + i * 60.5 + 900.0)
        FROM n
    """)


TABLES = ("all_types", "all_types_null", "people", "trips")


def load(db: Database) -> None:
    """Creates the demo tables, replacing any of that name, in one
    transaction: a file that held them before holds them again, and a load
    that fails leaves the file as it was."""
    with db.connection() as con:
        db.when_unlocked(lambda: con.execute("BEGIN IMMEDIATE"))
        try:
            for table in TABLES:
                con.execute(f"DROP TABLE IF EXISTS {table}")
            _all_types(con)
            _people(con)
            _trips(con)
            con.execute("COMMIT")
        except BaseException:
            if con.in_transaction:
                con.execute("ROLLBACK")
            raise
