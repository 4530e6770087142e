"""Column types as the Database API sees them: the type objects that compare
equal to a column's `type_code`, the size of fixed-size cells for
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

    def __hash__(self) -> int:
        return hash(self.name)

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


Description = Tuple[str, str, None, Optional[int], None, None, bool]


def describe(columns: list[tuple[str, str, bool]]) -> Tuple[Description, ...]:
    """The `description` of a result's columns (name, type name, nullable)."""
    out = []
    for name, type_name, nullable in columns:
        base = type_name[:-1] if type_name.endswith("?") else type_name
        out.append((name, base, None, CELL_SIZES.get(base), None, None, nullable))
    return tuple(out)
