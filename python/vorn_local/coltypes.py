"""Column type catalogue: wire type ids, cell layouts and value checks."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any, Callable, Dict, Optional, Tuple

# Cell kinds; they decide how a SQLite value is checked and packed.
BOOL = "bool"
INT = "int"
FLOAT = "float"
INT_PAIR = "int_pair"
FLOAT_PAIR = "float_pair"
TEXT = "text"
BLOB = "blob"
SHAPE = "shape"  # geometric payloads other than points: VarLen bytes

_INT_FMT = {
    (True, 8): "b", (False, 8): "B",
    (True, 16): "h", (False, 16): "H",
    (True, 32): "i", (False, 32): "I",
    (True, 64): "q", (False, 64): "Q",
}


@dataclass(frozen=True)
class ColumnType:
    name: str
    type_id: int
    kind: str
    fmt: str  # struct characters of the cell, little-endian
    size: int  # bytes of the cell in the row
    lo: Optional[int] = None  # integer bounds (for INT and INT_PAIR)
    hi: Optional[int] = None

    @property
    def varlen(self) -> bool:
        return self.kind in (TEXT, BLOB, SHAPE)


def _int_type(name: str, type_id: int, signed: bool, width: int, kind: str = INT) -> ColumnType:
    ch = _INT_FMT[(signed, width)]
    lo = -(1 << (width - 1)) if signed else 0
    hi = (1 << (width - 1)) - 1 if signed else (1 << width) - 1
    n = 2 if kind == INT_PAIR else 1
    return ColumnType(name, type_id, kind, ch * n, n * width // 8, lo, hi)


def _build() -> Dict[str, ColumnType]:
    out: Dict[str, ColumnType] = {}

    def add(t: ColumnType) -> None:
        out[t.name] = t

    add(ColumnType("bool", 0, BOOL, "B", 1))
    numeric = [("i8", True, 8), ("u8", False, 8), ("i16", True, 16), ("u16", False, 16),
               ("i32", True, 32), ("u32", False, 32), ("i64", True, 64), ("u64", False, 64)]
    for i, (name, signed, width) in enumerate(numeric):
        add(_int_type(name, 1 + i, signed, width))
        add(_int_type(name + "range", 12 + i, signed, width, INT_PAIR))
        add(_int_type(name + "change", 42 + i, signed, width, INT_PAIR))
    for i, (name, ch) in enumerate([("f32", "f"), ("f64", "d")]):
        size = 4 if ch == "f" else 8
        add(ColumnType(name, 9 + i, FLOAT, ch, size))
        add(ColumnType(name + "range", 20 + i, FLOAT_PAIR, ch * 2, 2 * size))
        add(ColumnType(name + "change", 50 + i, FLOAT_PAIR, ch * 2, 2 * size))
    add(ColumnType("ts", 30, FLOAT, "d", 8))
    add(ColumnType("tp", 31, FLOAT, "d", 8))
    add(ColumnType("tsrange", 32, FLOAT_PAIR, "dd", 16))
    add(ColumnType("epoch", 34, INT, "I", 4, 0, (1 << 32) - 1))
    add(ColumnType("epochrange", 35, INT_PAIR, "II", 8, 0, (1 << 32) - 1))
    for prefix, base in (("", 81), ("g", 91)):
        for i, kind in enumerate(["point", "line", "polygon", "mpoint", "mline", "mpolygon"]):
            if kind == "point":
                add(ColumnType(prefix + kind, base + i, FLOAT_PAIR, "dd", 16))
            else:
                add(ColumnType(prefix + kind, base + i, SHAPE, "II", 8))
    add(ColumnType("text", 100, TEXT, "II", 8))
    add(ColumnType("blob", 101, BLOB, "II", 8))
    return out


TYPES: Dict[str, ColumnType] = _build()


def parse_type_name(type_name: str) -> Tuple[Optional[ColumnType], bool]:
    """`i64` -> (i64, False); `text?` -> (text, True); unknown -> (None, ...)."""
    nullable = type_name.endswith("?")
    base = type_name[:-1] if nullable else type_name
    return TYPES.get(base), nullable


class ValueProblem(ValueError):
    """A value that does not fit its column; the text goes to the client."""


def _show(v: Any) -> str:
    if isinstance(v, bytes):
        shown = v[:16].hex()
        return f"blob x'{shown}{'...' if len(v) > 16 else ''}'"
    text = repr(v)
    return text if len(text) <= 60 else text[:57] + "..."


def _describe(v: Any) -> str:
    return {int: "integer", float: "real", str: "text", bytes: "blob"}.get(type(v), type(v).__name__)


def _as_int(t: ColumnType, col: str, v: Any) -> int:
    if type(v) is str:
        s = v.strip()
        body = s[1:] if s[:1] in "+-" else s
        if not body.isascii() or not body.isdigit():
            raise ValueProblem(f"column {col!r} of type {t.name}: text {_show(v)} is not a decimal integer")
        v = int(s)
    elif type(v) is not int:
        raise ValueProblem(f"column {col!r} of type {t.name}: {_describe(v)} value {_show(v)} is not an integer")
    assert t.lo is not None and t.hi is not None
    n: int = v
    if not (t.lo <= n <= t.hi):
        raise ValueProblem(f"column {col!r} of type {t.name}: value {n} is out of range {t.lo}..{t.hi}")
    return n


def _as_float(t: ColumnType, col: str, v: Any) -> float:
    if type(v) is int:
        try:
            f = float(v)
        except OverflowError:
            raise ValueProblem(f"column {col!r} of type {t.name}: value {v} is too large") from None
    elif type(v) is float:
        f = v
    else:
        raise ValueProblem(f"column {col!r} of type {t.name}: {_describe(v)} value {_show(v)} is not a number")
    if t.fmt[0] == "f" and math.isfinite(f) and abs(f) > 3.4028234663852886e38:
        raise ValueProblem(f"column {col!r} of type {t.name}: value {f!r} is out of range for f32")
    return f


def _as_pair(t: ColumnType, col: str, v: Any) -> Tuple[Any, Any]:
    bad = ValueProblem(
        f"column {col!r} of type {t.name}: {_show(v)} is not a JSON array of two numbers")
    if type(v) is not str:
        raise bad
    try:
        items = json.loads(v)
    except ValueError:
        raise bad from None
    if type(items) is not list or len(items) != 2:
        raise bad
    out: list[int | float] = []
    for item in items:
        if type(item) not in (int, float):  # bool is not a number here
            raise bad
        if t.kind == INT_PAIR:
            if type(item) is not int:
                raise ValueProblem(f"column {col!r} of type {t.name}: {item!r} is not an integer")
            out.append(_as_int(t, col, item))
        else:
            out.append(_as_float(t, col, item))
    return out[0], out[1]


def _as_text(t: ColumnType, col: str, v: Any) -> bytes:
    if type(v) is str:
        try:
            return v.encode("utf-8")
        except UnicodeEncodeError:
            raise ValueProblem(f"column {col!r} of type text: value is not valid UTF-8") from None
    if type(v) is bytes:
        try:
            v.decode("utf-8")
        except UnicodeDecodeError:
            raise ValueProblem(f"column {col!r} of type text: blob {_show(v)} is not valid UTF-8") from None
        return v
    raise ValueProblem(f"column {col!r} of type text: {_describe(v)} value {_show(v)} is not text")


def _as_blob(t: ColumnType, col: str, v: Any) -> bytes:
    if type(v) is bytes:
        return v
    if t.kind == BLOB and type(v) is str:
        return v.encode("utf-8", "surrogatepass")
    raise ValueProblem(f"column {col!r} of type {t.name}: {_describe(v)} value {_show(v)} is not a blob")


def _as_bool(t: ColumnType, col: str, v: Any) -> int:
    if type(v) is int and v in (0, 1):
        return v
    raise ValueProblem(f"column {col!r} of type bool: {_describe(v)} value {_show(v)} is not 0 or 1")


_CHECKS: Dict[str, Callable[[ColumnType, str, Any], Any]] = {
    BOOL: _as_bool, INT: _as_int, FLOAT: _as_float, INT_PAIR: _as_pair,
    FLOAT_PAIR: _as_pair, TEXT: _as_text, BLOB: _as_blob, SHAPE: _as_blob,
}


def checker(t: ColumnType, col: str) -> Callable[[Any], Any]:
    """The full check and conversion of one non-null value of a column."""
    fn = _CHECKS[t.kind]
    return lambda v: fn(t, col, v)
