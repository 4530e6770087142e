"""Python values of every column type, nulls, exact cell bytes, UTF-8 errors
and rows that a faulty server sent."""

from __future__ import annotations

import gc
import struct

import pytest

from result_helpers import VALUES, Querier, RawRows, querier, raw_rows  # noqa: F401 (fixtures)
from vorn_local.coltypes import TYPES

def test_the_table_covers_every_wire_type() -> None:
    assert {name for name, _, _ in VALUES} == set(TYPES)


@pytest.mark.parametrize("type_name,literal,expected", VALUES, ids=[v[0] for v in VALUES])
def test_value_of_every_type_with_and_without_null(querier: Querier, type_name: str, literal: str,
                                                     expected: object) -> None:
    plain = querier.rows(f'SELECT {literal} AS "v [{type_name}]"')
    assert plain.row_type.columns == [("v", type_name, False)]
    [(value,)] = plain.to_list()
    assert type(value) is type(expected)
    assert value == expected
    if isinstance(expected, tuple):
        assert [type(x) for x in value] == [type(x) for x in expected]

    nullable = querier.rows(f'SELECT {literal} AS "v [{type_name}?]" UNION ALL SELECT NULL')
    assert nullable.row_type.columns == [("v", type_name, True)]
    assert nullable.to_list() == [(expected,), (None,)]
    assert list(nullable) == [(expected,), (None,)]


def test_empty_payloads(querier: Querier) -> None:
    rows = querier.rows("""SELECT '' AS "t [text]", x'' AS "b [blob]", x'' AS "l [line]" """)
    assert rows.to_list() == [("", b"", b"")]


def test_null_bits_of_many_columns(querier: Querier) -> None:
    # Eleven nullable columns: bits in two bitmap bytes, stored back to front.
    pattern = [j % 3 == 1 or j == 9 for j in range(11)]
    select = ", ".join(f'{"NULL" if null else j} AS "c{j} [i16?]"' for j, null in enumerate(pattern))
    rows = querier.rows(f"SELECT {select}")
    assert rows.to_list() == [tuple(None if null else j for j, null in enumerate(pattern))]


def test_to_list_gives_a_collectable_list_of_untracked_rows(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i64]", 2.5 AS "b [f64?]", \'x\' AS "c [text]", '
                        '\'[0.1, 2.5]\' AS "d [f64range]" UNION ALL SELECT 2, NULL, \'y\', \'[1, 2]\'')
    result = rows.to_list()
    # The list may come to hold anything, so the collector must see it; rows
    # of plain values cannot be part of a cycle.
    assert gc.is_tracked(result)
    assert len(result) == 2 and not any(gc.is_tracked(row) for row in result)


def cell(fmt: str, *values: object) -> bytes:
    return struct.pack("<" + fmt, *values)


def text_row(payload: bytes) -> bytes:
    """One text column: the 8-byte cell, padding-free, then the payload."""
    return cell("II", 8, len(payload)) + payload


# (columns of the SELECT, row bytes as sent, expected tuple)
EXACT = [
    ('0 AS "raw [i8]"', b"\xff\x00\x00\x00", (-1,)),
    ('0 AS "raw [u8]"', b"\xff\x00\x00\x00", (255,)),
    ('0 AS "raw [u64]"', b"\xff" * 8, (18446744073709551615,)),
    ('0 AS "raw [i64]"', bytes(7) + b"\x80", (-9223372036854775808,)),
    ('0 AS "raw [f32]"', cell("f", 0.1), (0.10000000149011612,)),
    ('0 AS "raw [i32range]"', bytes.fromhex("01000000ffffffff"), ((1, -1),)),
    ('0 AS "raw [point]"', cell("dd", 1.5, -2.0), ((1.5, -2.0),)),
    ('0 AS "raw [bool]"', b"\x02\x00\x00\x00", (True,)),
    # A set null bit wins over the cell's bytes...
    ('0 AS "raw [i32?]"', cell("i", 42) + b"\x00\x00\x00\x01", (None,)),
    # ...but only a nullable column looks at its bit.
    ('0 AS "raw [i32]", 0 AS "b [i32?]"', cell("ii", 42, 7) + b"\x00\x00\x00\x01", (42, 7)),
    ('0 AS "raw [text]"', text_row(b""), ("",)),
    ('0 AS "raw [blob]"', text_row(b""), (b"",)),
    ('0 AS "raw [text]", 0 AS "b [blob]"', cell("IIII", 16, 2, 18, 1) + b"hi\x07", ("hi", b"\x07")),
]


@pytest.mark.parametrize("columns,row,expected", EXACT, ids=[c for c, _, _ in EXACT])
def test_exact_cell_bytes(querier: Querier, raw_rows: RawRows, columns: str, row: bytes,
                          expected: tuple) -> None:
    raw_rows.rows = [row]
    rows = querier.rows(f"SELECT {columns}")
    assert rows.to_list() == [expected]
    assert next(iter(rows)) == expected


# (payload, message): the first bad sequence decides.
BAD_UTF8 = [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\xc3", "incomplete utf-8 byte sequence from index 2"),
    (b"a\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"),  # overlong
    (b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),  # surrogate
    (b"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"),
    (b"\xf0\x9f\x98A", "invalid utf-8 sequence of 3 bytes from index 0"),
    (b"\xe2\x82A", "invalid utf-8 sequence of 2 bytes from index 0"),
    (b"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),  # above U+10FFFF
]


@pytest.mark.parametrize("payload,message", BAD_UTF8, ids=[m for _, m in BAD_UTF8])
def test_invalid_utf8_fails_the_row_only_when_read(querier: Querier, raw_rows: RawRows,
                                                     payload: bytes, message: str) -> None:
    raw_rows.rows = [text_row("fine".encode()), text_row(payload)]
    rows = querier.rows('SELECT 0 AS "raw [text]"')
    # Nothing is decoded before it is asked for.
    assert len(rows) == 2
    assert "raw text" in repr(rows.row_type)
    with pytest.raises(RuntimeError) as err:
        rows.to_list()
    assert err.value.args == (message,)
    it = iter(rows)
    assert next(it) == ("fine",)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        next(it)


# Rows a faulty server could send: (columns, rows, what the error names)
MALFORMED = [
    ('0 AS "raw [text]"', [cell("II", 8, 100) + b"x"], "payload of column 0 lies outside its row"),
    ('0 AS "raw [blob]"', [cell("II", 0xFFFFFFFF, 0xFFFFFFFF)],
     "payload of column 0 lies outside its row"),
    ('0 AS "raw [text]"', [b"\x08\x00\x00\x00"], "cell of column 0 lies outside its row"),
    ('0 AS "raw [text]", 0 AS "b [text?]"', [cell("IIII", 16, 0, 16, 0)],
     "null bit of column 1 lies outside its row"),
    ('0 AS "raw [i32]"', [cell("i", 1), b"\x02\x00\x00"], "fixed-size rows do not match"),
]


@pytest.mark.parametrize("columns,sent,what", MALFORMED, ids=[w for _, _, w in MALFORMED])
def test_rows_outside_their_bounds_raise(querier: Querier, raw_rows: RawRows, columns: str,
                                         sent: list, what: str) -> None:
    raw_rows.rows = sent
    rows = querier.rows(f"SELECT {columns}")
    with pytest.raises(RuntimeError, match=f"^row [0-9]+ is malformed: {what}"):
        rows.to_list()
    with pytest.raises(RuntimeError, match="is malformed"):
        list(rows)
    # The session is unaffected.
    assert querier.rows('SELECT 5 AS "a [u8]"').to_list() == [(5,)]


def test_fixed_rows_of_the_wrong_size_are_refused_by_to_bytes(querier: Querier,
                                                              raw_rows: RawRows) -> None:
    raw_rows.rows = [cell("i", 1), b"\x02\x00\x00"]
    rows = querier.rows('SELECT 0 AS "raw [i32]"')
    with pytest.raises(RuntimeError, match="fixed-size rows do not match"):
        rows.to_bytes()
