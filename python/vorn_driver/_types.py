"""Column types as the Database API sees them: a column's `type_code`, the
type objects that compare equal to it, the size of fixed-size cells for
`description`, and the value constructors."""

from __future__ import annotations

import datetime
import time
from typing import Dict, FrozenSet, Optional, Tuple, Union

_INTEGERS = ("i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64")
_SHAPES = ("line", "polygon", "mpoint", "mline", "mpolygon")

# Bytes of a cell of each fixed-size type; text, blob and the shapes other
# than points have none.
CELL_SIZES: Dict[str, int] = {"bool": 1, "f32": 4, "f64": 8, "ts": 8, "tp": 8, "epoch": 4,
                              "point": 16, "gpoint": 16, "f32range": 8, "f64range": 16,
                              "f32change": 8, "f64change": 16, "tsrange": 16, "epochrange": 8}
for _name in _INTEGERS:
    _width = int(_name[1:]) // 8
    CELL_SIZES[_name] = _width
    CELL_SIZES[_name + "range"] = CELL_SIZES[_name + "change"] = 2 * _width


# The SQL spelling of each column type, in upper case, as tools that type
# columns by the `type_code`'s name read it (Polars' `read_database` does):
# integer and float widths, and a pair as a list of its element. An 8-bit
# integer is TINYINT, since INT8 is read as eight bytes.
SQL_NAMES: Dict[str, str] = {
    "bool": "BOOLEAN", "i8": "TINYINT", "u8": "UTINYINT", "i16": "INT16", "u16": "UINT16",
    "i32": "INT32", "u32": "UINT32", "i64": "INT64", "u64": "UINT64", "f32": "FLOAT32", "f64": "FLOAT64",
    "ts": "FLOAT64", "tp": "FLOAT64", "epoch": "UINT32", "text": "TEXT", "blob": "BLOB",
}
for _name in _INTEGERS + ("f32", "f64"):
    SQL_NAMES[_name + "range"] = SQL_NAMES[_name + "change"] = SQL_NAMES[_name] + "[]"
SQL_NAMES.update({"tsrange": "FLOAT64[]", "epochrange": "UINT32[]", "point": "FLOAT64[]", "gpoint": "FLOAT64[]"})
SQL_NAMES.update({g + shape: "BLOB" for g in ("", "g") for shape in _SHAPES})


class TypeCode(str):
    """A column's `type_code`: the column type's name (`"i64"`), equal to it
    and hashed as it. Its upper-case form is the type's SQL spelling
    (`"INT64"`), which tools that type columns by name understand."""

    def upper(self) -> str:
        return SQL_NAMES.get(self) or str.upper(self)


class DBAPITypeObject:
    """Equal to the type code (type name) of every column type it stands for."""

    def __init__(self, name: str, type_names: Tuple[str, ...]) -> None:
        self.name = name
        self.type_names: FrozenSet[str] = frozenset(type_names)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, DBAPITypeObject):
            return other is self
        return other in self.type_names

    def __ne__(self, other: object) -> bool:
        return not self == other

    # Equal to several type codes, it cannot hash like each of them.
    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"vorn_driver.{self.name}"


STRING = DBAPITypeObject("STRING", ("text",))
BINARY = DBAPITypeObject("BINARY", ("blob",) + _SHAPES + tuple("g" + s for s in _SHAPES))
NUMBER = DBAPITypeObject("NUMBER", ("bool", "f32", "f64") + _INTEGERS)
DATETIME = DBAPITypeObject("DATETIME", ("epoch", "ts", "tp"))
ROWID = DBAPITypeObject("ROWID", ())  # the server has no row identifiers

Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime


def DateFromTicks(ticks: float) -> datetime.date:
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks: float) -> datetime.time:
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks: float) -> datetime.datetime:
    return Timestamp(*time.localtime(ticks)[:6])


def Binary(value: Union[bytes, bytearray, memoryview, str]) -> bytes:
    return value.encode() if isinstance(value, str) else bytes(value)


Description = Tuple[str, TypeCode, None, Optional[int], None, None, bool]


def describe(columns: list[tuple[str, str, bool]]) -> Tuple[Description, ...]:
    """The `description` of a result's columns (name, type name, nullable)."""
    out = []
    for name, type_name, nullable in columns:
        base = type_name[:-1] if type_name.endswith("?") else type_name
        out.append((name, TypeCode(base), None, CELL_SIZES.get(base), None, None, nullable))
    return tuple(out)
