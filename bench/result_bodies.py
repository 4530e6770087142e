"""Result bodies for the benchmark server's catalogue, and the catalogue file.

A body is what follows the frame header of a result: the part count, then the
parts. The row encoding is the local server's own (vorn_local.rowcodec), so the
bytes are those a real server would send; big fixed-size results are built with
NumPy instead, which writes millions of rows in well under a second.
"""

from __future__ import annotations

import struct
from pathlib import Path
from typing import Any, BinaryIO, List, Sequence, Tuple, Union

from vorn_local import protocol as P
from vorn_local.coltypes import parse_type_name
from vorn_local.rowcodec import Column, encoder_for, row_type_block

Buffer = Union[bytes, bytearray, memoryview]


def columns(*named_types: Tuple[str, str]) -> List[Column]:
    """[("id", "i64"), ("name", "text?")] -> the local server's column triples."""
    out = []
    for name, type_name in named_types:
        t, nullable = parse_type_name(type_name)
        if t is None:
            raise ValueError(f"unknown column type: {type_name}")
        out.append((name, t, nullable))
    return out


def _part_head(buf: bytearray, cols: Sequence[Column], row_count: int) -> None:
    buf += P.U32.pack(0)  # code: success
    P.put_str(buf, "")  # message
    buf += row_type_block(cols)
    buf += P.U32.pack(row_count)


def _part_tail(buf: bytearray, guid: str, record: str) -> None:
    P.put_str(buf, guid)
    P.put_str(buf, record)
    buf += P.U64.pack(1)  # exec_time


def rows_body(cols: Sequence[Column], rows: Sequence[Sequence[Any]], guid: str = "bench",
              record: str = "record") -> bytes:
    """One success part holding the rows, encoded by the local server's row codec."""
    buf = bytearray(P.U32.pack(1))
    _part_head(buf, cols, len(rows))
    encoder_for(cols).encode(rows, buf)
    _part_tail(buf, guid, record)
    return bytes(buf)


# (i64, f64, i32, u8), not nullable: 21 bytes of cells padded to 24, after a u32 length.
FIXED_COLUMNS = columns(("id", "i64"), ("value", "f64"), ("count", "i32"), ("flag", "u8"))
FIXED_ROW_SIZE = 24


def fixed_rows_body(n: int, guid: str = "bench", record: str = "record") -> bytearray:
    """n rows of FIXED_COLUMNS with varied values, built column-wise with NumPy."""
    import numpy as np

    wire = np.dtype({"names": ["len", "id", "value", "count", "flag"],
                     "formats": ["<u4", "<i8", "<f8", "<i4", "u1"],
                     "offsets": [0, 4, 12, 20, 24], "itemsize": 4 + FIXED_ROW_SIZE})
    assert encoder_for(FIXED_COLUMNS).row_size == FIXED_ROW_SIZE
    head = bytearray(P.U32.pack(1))
    _part_head(head, FIXED_COLUMNS, n)
    tail = bytearray()
    _part_tail(tail, guid, record)
    # One buffer for the whole body; NumPy fills the rows in place.
    body = bytearray(len(head) + n * wire.itemsize + len(tail))
    body[: len(head)] = head
    body[len(body) - len(tail):] = tail
    rows = np.frombuffer(body, dtype=wire, count=n, offset=len(head))
    ids = np.arange(n, dtype=np.int64)
    rows["len"] = FIXED_ROW_SIZE
    rows["id"] = ids * 7919 - n
    rows["value"] = ids * 0.25
    rows["count"] = ids % 100_003
    rows["flag"] = ids % 3
    return body

class Catalogue:
    """SQL text -> result body, written to the file the benchmark server loads.

    Each entry is u32 SQL length, SQL bytes, u64 body length, body bytes.
    """

    def __init__(self) -> None:
        self.entries: dict[str, Buffer] = {}

    def add(self, sql: str, body: Buffer) -> str:
        if sql in self.entries and self.entries[sql] != body:
            raise ValueError(f"two different bodies for one SQL text: {sql!r}")
        self.entries[sql] = body
        return sql

    def write(self, path: Path) -> None:
        with open(path, "wb") as f:
            for sql, body in self.entries.items():
                _write_entry(f, sql.encode(), body)


def _write_entry(f: BinaryIO, sql: bytes, body: Buffer) -> None:
    f.write(struct.pack("<I", len(sql)))
    f.write(sql)
    f.write(struct.pack("<Q", len(body)))
    f.write(body)


def single_row_body() -> bytes:
    """A one-row result of (i64, f64, text): the smallest realistic answer."""
    cols = columns(("id", "i64"), ("value", "f64"), ("name", "text"))
    return rows_body(cols, [(1, 0.5, "one")])

