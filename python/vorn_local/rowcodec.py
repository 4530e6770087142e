"""Row encoding: one precompiled `struct` layout per row type.

Each distinct row type gets a generated encoder function with the column
checks unrolled, so a large result costs one `struct.pack` and a couple of
appends per row.  Rows are appended to the caller's bytearray, which already
holds the frame header, so the body exists in memory exactly once.
"""

from __future__ import annotations

import struct
import threading
from typing import Any, Callable, Dict, Iterable, List, Sequence, Tuple

from .coltypes import BOOL, FLOAT, FLOAT_PAIR, INT, INT_PAIR, TEXT, ColumnType, ValueProblem, checker

Column = Tuple[str, ColumnType, bool]  # name, type, nullable

U32 = struct.Struct("<I")


def layout(columns: Sequence[Column]) -> Tuple[List[int], int, int]:
    """Cell offsets, null bitmap bytes and the fixed row size."""
    offsets = []
    pos = 0
    for _, t, _ in columns:
        offsets.append(pos)
        pos += t.size
    bitmap = (len(columns) + 7) // 8 if any(n for _, _, n in columns) else 0
    row_size = (pos + bitmap + 3) // 4 * 4
    return offsets, bitmap, row_size


def row_type_block(columns: Sequence[Column]) -> bytes:
    out = bytearray(U32.pack(len(columns)))
    for name, t, nullable in columns:
        raw = name.encode("utf-8", "surrogatepass")
        out += U32.pack(len(raw))
        out += raw
        out += struct.pack("<IB", t.type_id, 1 if nullable else 0)
    return bytes(out)


class RowEncoder:
    """Encodes rows of one row type as `u32 length + row bytes` each."""

    def __init__(self, columns: Sequence[Column]):
        self.columns = list(columns)
        _, self.bitmap_bytes, self.row_size = layout(columns)
        unaligned = sum(t.size for _, t, _ in columns)
        pad = self.row_size - unaligned - self.bitmap_bytes
        fmt = "<I" + "".join(t.fmt for _, t, _ in columns) + "x" * pad + "B" * self.bitmap_bytes
        self.struct = struct.Struct(fmt)
        self.checks = [checker(t, name) for name, t, _ in columns]
        self.varlen = any(t.varlen for _, t, _ in columns)
        self._encode = self._compile()

    def encode(self, rows: Iterable[Sequence[Any]], buf: bytearray) -> int:
        """Appends the rows to buf and returns how many were written."""
        return self._encode(rows, buf)

    def _diagnose(self, row: Sequence[Any], err: Exception) -> ValueProblem:
        for j, (name, t, nullable) in enumerate(self.columns):
            v = row[j]
            if v is None:
                if not nullable:
                    return self.null_problem(j)
                continue
            try:
                self.checks[j](v)
            except ValueProblem as problem:
                return problem
        return ValueProblem(f"value does not fit the row type: {err}")

    def null_problem(self, j: int) -> ValueProblem:
        name, t, _ = self.columns[j]
        return ValueProblem(f"column {name!r} of type {t.name}: NULL in a non-nullable column")

    def _compile(self) -> Callable[[Iterable[Sequence[Any]], bytearray], int]:
        n = len(self.columns)
        lines = ["def encode(rows, buf):", "    n = 0", "    row = None", "    try:",
                 "        for row in rows:"]
        body: List[str] = []
        if n:
            body.append(" = ".join([", ".join(f"v{j}" for j in range(n)) + ("," if n == 1 else ""), "row"]))
        for k in range(self.bitmap_bytes):
            body.append(f"m{k} = 0")
        if self.varlen:
            body.append(f"off = {self.row_size}")
        args: List[str] = ["off" if self.varlen else str(self.row_size)]
        tails: List[str] = []
        for j, (_, t, nullable) in enumerate(self.columns):
            v = f"v{j}"
            body.append(f"if {v} is None:")
            if nullable:
                body.append(f"    m{j // 8} |= {1 << (j % 8)}")
                if t.varlen:
                    body.append(f"    o{j} = l{j} = 0; p{j} = b''")
                elif t.kind in (INT_PAIR, FLOAT_PAIR):
                    body.append(f"    a{j} = b{j} = 0")
                else:
                    body.append(f"    {v} = 0")
            else:
                body.append(f"    raise null_problem({j})")
            body.append("else:")
            if t.kind == BOOL:
                body.append(f"    if {v}.__class__ is not int or {v} >> 1: {v} = chk[{j}]({v})")
            elif t.kind == INT:
                body.append(f"    if {v}.__class__ is not int: {v} = chk[{j}]({v})")
            elif t.kind == FLOAT:
                body.append(f"    if {v}.__class__ is not float and {v}.__class__ is not int: "
                            f"{v} = chk[{j}]({v})")
            elif t.kind in (INT_PAIR, FLOAT_PAIR):
                body.append(f"    a{j}, b{j} = chk[{j}]({v})")
            elif t.kind == TEXT:
                body.append(f"    p{j} = {v}.encode() if {v}.__class__ is str else chk[{j}]({v})")
            else:
                body.append(f"    p{j} = {v} if {v}.__class__ is bytes else chk[{j}]({v})")
            if t.varlen:
                body.append(f"    l{j} = len(p{j}); o{j} = off; off += l{j}")
                args += [f"o{j}", f"l{j}"]
                tails.append(f"p{j}")
            elif t.kind in (INT_PAIR, FLOAT_PAIR):
                args += [f"a{j}", f"b{j}"]
            else:
                args.append(v)
        args += [f"m{k}" for k in reversed(range(self.bitmap_bytes))]
        body.append(f"buf += pack({', '.join(args)})")
        for p in tails:
            body.append(f"buf += {p}")
        body.append("n += 1")
        lines += ["            " + line for line in body]
        lines += [
            "    except (struct_error, OverflowError, UnicodeEncodeError, TypeError) as err:",
            "        raise diagnose(row, err) from None",
            "    return n",
        ]
        ns: Dict[str, Any] = {
            "pack": self.struct.pack,
            "chk": self.checks,
            "null_problem": self.null_problem,
            "diagnose": self._diagnose,
            "struct_error": struct.error,
        }
        exec("\n".join(lines), ns)  # noqa: S102 - source is generated above from the catalogue
        encode: Callable[[Iterable[Sequence[Any]], bytearray], int] = ns["encode"]
        return encode


_cache: Dict[Tuple[Tuple[str, str, bool], ...], RowEncoder] = {}
_cache_lock = threading.Lock()


def encoder_for(columns: Sequence[Column]) -> RowEncoder:
    key = tuple((name, t.name, nullable) for name, t, nullable in columns)
    with _cache_lock:
        enc = _cache.get(key)
        if enc is None:
            if len(_cache) >= 512:
                _cache.clear()
            enc = _cache[key] = RowEncoder(columns)
        return enc
