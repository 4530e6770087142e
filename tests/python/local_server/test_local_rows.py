"""Row layouts, null bitmaps, VarLen payloads and column typing."""

from __future__ import annotations

import struct
from typing import Iterator, List, Tuple

import pytest
from local_wire import Part, RawClient, new_guid

from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)


def _cases() -> Iterator[Tuple[str, str, int, bytes]]:
    """(type name, SQL value, wire type id, cell bytes) for every fixed-size type."""
    yield "bool", "1", 0, b"\x01"
    ints = [("i8", "b", -128, 127), ("u8", "B", 0, 255), ("i16", "h", -32768, 32767), ("u16", "H", 0, 65535),
            ("i32", "i", -(2**31), 2**31 - 1), ("u32", "I", 0, 2**32 - 1),
            ("i64", "q", -(2**63), 2**63 - 1), ("u64", "Q", 0, 2**64 - 1)]
    for k, (name, fmt, lo, hi) in enumerate(ints):
        value = f"'{hi}'" if hi >= 2**63 else str(hi)  # above i64: decimal text
        yield name, value, 1 + k, struct.pack("<" + fmt, hi)
        yield name, str(lo), 1 + k, struct.pack("<" + fmt, lo)
        yield name + "range", f"'[{lo}, {hi}]'", 12 + k, struct.pack("<" + fmt * 2, lo, hi)
        pair = f"'[{hi}, {lo}]'" if hi >= 2**63 else f"json_array({hi}, {lo})"  # SQLite has no u64
        yield name + "change", pair, 42 + k, struct.pack("<" + fmt * 2, hi, lo)
    for k, (name, fmt) in enumerate([("f32", "f"), ("f64", "d")]):
        yield name, "0.1", 9 + k, struct.pack("<" + fmt, 0.1)
        yield name, "3", 9 + k, struct.pack("<" + fmt, 3.0)  # integers are taken by float types
        yield name + "range", "json_array(-1.5, 2)", 20 + k, struct.pack("<" + fmt * 2, -1.5, 2.0)
        yield name + "change", "json_array(0.25, 8.5)", 50 + k, struct.pack("<" + fmt * 2, 0.25, 8.5)
    yield "ts", "1700000000.5", 30, struct.pack("<d", 1700000000.5)
    yield "tp", "-2.25", 31, struct.pack("<d", -2.25)
    yield "tsrange", "json_array(1.5, 2.5)", 32, struct.pack("<dd", 1.5, 2.5)
    yield "epoch", "4294967295", 34, b"\xff" * 4
    yield "epochrange", "json_array(0, 7)", 35, struct.pack("<II", 0, 7)
    yield "point", "json_array(1.5, -2.0)", 81, struct.pack("<dd", 1.5, -2.0)
    yield "gpoint", "'[0, 90]'", 91, struct.pack("<dd", 0.0, 90.0)


FIXED = list(_cases())
VARLEN = [(name, 81 + k) for k, name in enumerate(["point", "line", "polygon", "mpoint", "mline", "mpolygon"])
          if name != "point"]
VARLEN += [("g" + name, tid + 10) for name, tid in VARLEN] + [("blob", 101)]


def padded(cell: bytes, extra: int = 0) -> int:
    return (len(cell) + extra + 3) // 4 * 4


@pytest.fixture(scope="module")
def shared() -> Iterator[LocalServer]:
    with LocalServer() as srv:
        yield srv


@pytest.fixture
def c(shared: LocalServer) -> Iterator[RawClient]:
    with RawClient(shared.address) as client:
        yield client.login()


def one(c: RawClient, sql: str) -> Part:
    parts = c.run(sql, new_guid())
    assert len(parts) == 1
    return parts[0]


@pytest.mark.parametrize("tname, value, tid, cell", FIXED, ids=[f"{t}={v}" for t, v, _, _ in FIXED])
def test_fixed_cell_layout(c: RawClient, tname: str, value: str, tid: int, cell: bytes) -> None:
    part = one(c, f'SELECT {value} AS "v [{tname}]"')
    assert part.code == 0, part.message
    assert part.columns == [("v", tid, False)]
    size = padded(cell)
    assert part.rows == [cell + bytes(size - len(cell))]

    part = one(c, f'SELECT {value} AS "v [{tname}?]" UNION ALL SELECT NULL')
    assert part.columns == [("v", tid, True)]
    size = padded(cell, 1)
    first, second = part.rows
    assert first == cell + bytes(size - len(cell))  # bitmap byte last, bit clear
    assert len(second) == size and second[-1] == 1


@pytest.mark.parametrize("tname, tid", VARLEN)
def test_varlen_cell_points_after_the_fixed_part(c: RawClient, tname: str, tid: int) -> None:
    part = one(c, f"SELECT x'00ff10' AS \"v [{tname}]\"")
    assert part.columns == [("v", tid, False)]
    assert part.rows == [struct.pack("<II", 8, 3) + b"\x00\xff\x10"]


def test_worked_layout_with_bitmap_padding_and_text() -> None:
    with LocalServer() as srv, RawClient(srv.address) as c:
        c.login()
        part = one(c, "SELECT 1 AS \"a [i32]\", NULL AS \"b [f64?]\", 'hey' AS \"c [text]\", 5 AS \"d [u8]\"")
    assert part.columns == [("a", 5, False), ("b", 10, True), ("c", 100, False), ("d", 2, False)]
    expected = (struct.pack("<i", 1) + bytes(8) + struct.pack("<II", 24, 3) + b"\x05" + b"\x00\x00"
                + b"\x02" + b"hey")
    assert part.rows == [expected]


def test_bitmap_byte_of_the_tenth_column(c: RawClient) -> None:
    cols = ", ".join(f'{k} AS "c{k} [u8]"' for k in range(9))
    part = one(c, f'SELECT {cols}, NULL AS "c9 [u8?]"')
    (row,) = part.rows
    assert len(row) == 12  # 10 cells + 2 bitmap bytes
    assert row[:9] == bytes(range(9))
    assert row[10] == 0b10 and row[11] == 0  # column 9: bit 1 of byte row_size - 2


def test_varlen_payloads_follow_in_column_order_without_gaps(c: RawClient) -> None:
    part = one(c, "SELECT 'ab' AS \"t [text]\", NULL AS \"n [text?]\", 7 AS \"i [i16]\", "
                  "x'0102' AS \"b [blob]\", '' AS \"e [text]\", 'h\u00e9' AS \"u [text]\"")
    (row,) = part.rows
    fixed = 8 + 8 + 2 + 8 + 8 + 8 + 1  # cells and one bitmap byte
    size = padded(b"x" * fixed)
    assert size == 44
    cells = struct.unpack_from("<IIIIhIIIIII", row)
    t_off, t_len, n_off, n_len, i, b_off, b_len, e_off, e_len, u_off, u_len = cells
    assert (t_off, t_len) == (size, 2)
    assert (n_off, n_len) == (0, 0)  # nothing written for a NULL
    assert i == 7
    assert (b_off, b_len) == (size + 2, 2)
    assert (e_off, e_len) == (size + 4, 0)
    assert (u_off, u_len) == (size + 4, 3)
    assert row[size - 1] == 0b10
    assert row[size:] == b"ab\x01\x02h\xc3\xa9"


@pytest.mark.parametrize(
    "sql, expected",
    [
        ("SELECT 1 AS x UNION ALL SELECT 2", ("x", 7, False)),
        ("SELECT 1 AS x UNION ALL SELECT 2.5", ("x", 10, False)),
        ("SELECT 1.5 AS x UNION ALL SELECT NULL", ("x", 10, True)),
        ("SELECT 'a' AS x UNION ALL SELECT NULL", ("x", 100, True)),
        ("SELECT x'00' AS x", ("x", 101, False)),
        ("SELECT NULL AS x", ("x", 100, True)),
        ("SELECT 1 AS x WHERE 0", ("x", 100, True)),
    ],
)
def test_inferred_column_types(c: RawClient, sql: str, expected: Tuple[str, int, bool]) -> None:
    part = one(c, sql)
    assert part.code == 0, part.message
    assert part.columns == [expected]


@pytest.mark.parametrize(
    "sql, words",
    [
        ('SELECT 300 AS "v [u8]"', ["'v'", "u8", "300"]),
        ('SELECT -1 AS "v [u32]"', ["'v'", "-1"]),
        ('SELECT 1.5 AS "v [i32]"', ["'v'", "i32", "1.5"]),
        ("SELECT '12x' AS \"v [i64]\"", ["'v'", "12x"]),
        ("SELECT '18446744073709551616' AS \"v [u64]\"", ["18446744073709551616"]),
        ('SELECT NULL AS "v [i64]"', ["'v'", "NULL"]),
        ('SELECT 2 AS "v [bool]"', ["'v'", "bool"]),
        ("SELECT '[1, 2, 3]' AS \"v [i32range]\"", ["'v'", "i32range"]),
        ("SELECT '[1.5, 2]' AS \"v [i32range]\"", ["'v'"]),
        ("SELECT 'no json' AS \"v [point]\"", ["'v'", "point"]),
        ("SELECT 'text' AS \"v [line]\"", ["'v'", "line"]),
        ("SELECT 1e300 AS \"v [f32]\"", ["'v'", "f32"]),
        ("SELECT 'x' AS \"v [f64]\"", ["'v'", "f64"]),
        ('SELECT 1 AS "v [int64]"', ["int64"]),
        ("SELECT 1 AS v UNION ALL SELECT 'a'", ["'v'", "integer", "text"]),
    ],
)
def test_values_that_do_not_fit_give_code_3000(c: RawClient, sql: str, words: List[str]) -> None:
    part = one(c, sql)
    assert (part.code, part.rows, part.columns) == (3000, [], [])
    for word in words:
        assert word in part.message


def test_bad_value_in_a_later_row_gives_no_rows(c: RawClient) -> None:
    part = one(c, 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) '
                  'SELECT i AS "v [u8]" FROM n')
    assert part.code == 3000 and part.rows == [] and "256" in part.message


def test_declared_table_types(shared: LocalServer, c: RawClient) -> None:
    shared.execute('CREATE TABLE shapes (pos point, n u8, label "text?", plain TEXT, x);'
                   "INSERT INTO shapes VALUES ('[1, 2]', 7, NULL, 'p', 1.5);")
    part = one(c, "SELECT * FROM shapes")
    assert part.columns == [("pos", 81, False), ("n", 2, False), ("label", 100, True),
                            ("plain", 100, False), ("x", 10, False)]
    assert part.record == "shapes"
    assert part.rows[0][:17] == struct.pack("<ddB", 1.0, 2.0, 7)

    part = one(c, "SELECT s.label AS l, n, n + 1 AS m FROM shapes AS s WHERE n > 100")
    assert part.columns == [("l", 100, True), ("n", 2, False), ("m", 100, True)]
    assert part.rows == [] and part.record == "shapes"

    part = one(c, 'SELECT n AS "n [i64?]" FROM shapes')  # a named type wins over the declared one
    assert part.columns == [("n", 7, True)]


def test_declared_type_refuses_a_null(shared: LocalServer, c: RawClient) -> None:
    shared.execute("CREATE TABLE strict_n (n u8); INSERT INTO strict_n VALUES (NULL);")
    part = one(c, "SELECT n FROM strict_n")
    assert part.code == 3000 and "NULL" in part.message


def test_a_million_rows(c: RawClient) -> None:
    part = one(c, 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) '
                  'SELECT i AS "i [i64]", i % 3 = 0 AS "b [bool]" FROM n')
    assert part.code == 0 and len(part.rows) == 1000000
    assert part.rows[-1] == struct.pack("<qBxxx", 1000000, 0)
    assert part.rows[2] == struct.pack("<qBxxx", 3, 1)
