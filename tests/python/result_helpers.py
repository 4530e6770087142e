"""Helpers for the result tests: one local server and session per test module,
and a way to make that server send rows byte for byte as a faulty server might."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import textwrap
from typing import Any, Callable, Dict, Iterator, List, Sequence

import pytest

import _vorn_driver_py as vd
import child_process
from vorn_local import LocalServer
from vorn_local import engine as local_engine

U32 = struct.Struct("<I")

F32_01 = struct.unpack("<f", struct.pack("<f", 0.1))[0]  # 0.10000000149011612

# (type name, SQL literal, Python value); edge values where a type has them.
VALUES = [
    ("bool", "1", True),
    ("i8", "-128", -128),
    ("u8", "255", 255),
    ("i16", "-32768", -32768),
    ("u16", "65535", 65535),
    ("i32", "2147483647", 2147483647),
    ("u32", "4294967295", 4294967295),
    ("i64", "-9223372036854775808", -9223372036854775808),
    ("u64", "'18446744073709551615'", 18446744073709551615),
    ("f32", "0.1", F32_01),
    ("f64", "-1.7976931348623157e308", -1.7976931348623157e308),
    ("ts", "1.5", 1.5),
    ("tp", "-2.25", -2.25),
    ("epoch", "4294967295", 4294967295),
    ("i8range", "'[-128, 127]'", (-128, 127)),
    ("u8range", "'[0, 255]'", (0, 255)),
    ("i16range", "'[-32768, 1]'", (-32768, 1)),
    ("u16range", "'[1, 65535]'", (1, 65535)),
    ("i32range", "'[1, -1]'", (1, -1)),
    ("u32range", "'[0, 4294967295]'", (0, 4294967295)),
    ("i64range", "'[-9223372036854775808, 9223372036854775807]'",
     (-9223372036854775808, 9223372036854775807)),
    ("u64range", "'[0, 18446744073709551615]'", (0, 18446744073709551615)),
    ("f32range", "'[0.1, -0.5]'", (F32_01, -0.5)),
    ("f64range", "'[0.1, 2.5]'", (0.1, 2.5)),
    ("i8change", "'[-1, 1]'", (-1, 1)),
    ("u8change", "'[200, 3]'", (200, 3)),
    ("i16change", "'[-300, 300]'", (-300, 300)),
    ("u16change", "'[0, 60000]'", (0, 60000)),
    ("i32change", "'[-70000, 70000]'", (-70000, 70000)),
    ("u32change", "'[3000000000, 0]'", (3000000000, 0)),
    ("i64change", "'[-5000000000, 5000000000]'", (-5000000000, 5000000000)),
    ("u64change", "'[18446744073709551615, 1]'", (18446744073709551615, 1)),
    ("f32change", "'[1.25, 0.1]'", (1.25, F32_01)),
    ("f64change", "'[-0.0, 1e-300]'", (-0.0, 1e-300)),
    ("tsrange", "'[1.5, 2.5]'", (1.5, 2.5)),
    ("epochrange", "'[0, 4294967295]'", (0, 4294967295)),
    ("text", "'héllo ✓'", "héllo ✓"),
    ("blob", "x'00ff'", b"\x00\xff"),
    ("point", "'[1.5, -2.0]'", (1.5, -2.0)),
    ("gpoint", "'[-180.0, 90.0]'", (-180.0, 90.0)),
    *[(name, "x'0102'", b"\x01\x02")
      for name in ("line", "polygon", "mpoint", "mline", "mpolygon",
                   "gline", "gpolygon", "gmpoint", "gmline", "gmpolygon")],
]


class Querier:
    """Runs queries on one session; `rows(sql)` expects exactly one part."""

    def __init__(self, server: LocalServer, handle: vd.SessionHandle):
        self.server = server
        self.handle = handle

    def parts(self, sql: str) -> List[vd.Rows]:
        return self.handle.run_query(sql)

    def rows(self, sql: str) -> vd.Rows:
        parts = self.parts(sql)
        assert len(parts) == 1, parts
        return parts[0]


@pytest.fixture(scope="module")
def querier() -> Iterator[Querier]:
    with LocalServer() as srv:
        handle = (vd.SessionConfig().hosts([srv.address]).user("org", "user", "pw")
                  .connect_timeout(5.0).build())
        assert handle.status() is vd.SessionStatus.Connected
        try:
            yield Querier(srv, handle)
        finally:
            handle.stop()


class RawRows:
    """Makes the server send chosen row bytes for result columns whose first
    name starts with "raw": the SQL picks the row type, the test the bytes."""

    def __init__(self) -> None:
        self.rows: List[bytes] = []

    def encoder(self, real: Callable[..., Any]) -> Callable[..., Any]:
        raw = self

        class Encoder:
            def encode(self, _rows: Any, buf: bytearray) -> int:
                for row in raw.rows:
                    buf += U32.pack(len(row))
                    buf += row
                return len(raw.rows)

        def encoder_for(columns: Sequence[Any]) -> Any:
            if columns and columns[0][0].startswith("raw"):
                return Encoder()
            return real(columns)

        return encoder_for


@pytest.fixture
def raw_rows(monkeypatch: pytest.MonkeyPatch) -> RawRows:
    raw = RawRows()
    monkeypatch.setattr(local_engine, "encoder_for", raw.encoder(local_engine.encoder_for))
    return raw


def run_python(code: str, env: Dict[str, str] | None = None, timeout: float = 90.0) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter with this one's import path, bounded
    by `timeout` seconds on a plain build (child_process.bound)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    for key in ("VORN_LOG", "VORN_LOG_STYLE"):
        full_env.pop(key, None)
    full_env.update(env or {})
    return child_process.run(child_process.python_argv(textwrap.dedent(code)),
                             child_process.bound(timeout), env=full_env)


# NumPy element type of the scalar types, alone or inside a range or change.
PAIR_ELEMENT = {"i8": "int8", "u8": "uint8", "i16": "int16", "u16": "uint16", "i32": "int32",
                "u32": "uint32", "i64": "int64", "u64": "uint64", "f32": "float32",
                "f64": "float64", "ts": "float64", "epoch": "uint32"}
SCALAR = {**PAIR_ELEMENT, "bool": "bool", "tp": "float64"}


# Starts a local server and a session in a child interpreter: `rows(sql)`.
CHILD_PRELUDE = """
import _vorn_driver_py as vd
from vorn_local import LocalServer
srv = LocalServer().start()
handle = (vd.SessionConfig().hosts([srv.address]).user("org", "user", "pw")
          .connect_timeout(5.0).build())
def rows(sql):
    [part] = handle.run_query(sql)
    return part
"""
