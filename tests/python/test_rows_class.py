"""Rows, RowIter and RowType as Python classes: length, iteration, repr,
packed bytes, the row type's layout, and what Python may not do with them."""

from __future__ import annotations

import inspect
import re

import pytest

import _vorn_driver_py as vd
from result_helpers import Querier, querier  # noqa: F401 (fixture)


def last_guid(q: Querier) -> str:
    return q.server.record.queries()[-1].guid


def test_repr_of_fixed_size_rows(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]" UNION ALL SELECT 2')
    guid = last_guid(querier)
    pattern = (
        re.escape('Rows { rtype: result@4(a i32), buffers: [RowsBuffer { row_size: 4, '
                  'row_data: b"\\x01\\0\\0\\0\\x02\\0\\0\\0", row_offs: None }], '
                  'max_part_size: 4294967295, metadata: Some(Metadata({"exec_time": Uint(')
        + "[0-9]+"
        + re.escape(f'), "guid": Str("{guid}")}})) }}'))
    assert re.fullmatch(pattern, repr(rows)), repr(rows)


def test_repr_of_variable_length_rows(querier: Querier) -> None:
    querier.server.execute('CREATE TABLE notes (n u8, t text); '
                           'INSERT INTO notes VALUES (7, \'a"\\\n\'), (9, \'\')')
    rows = querier.rows("SELECT * FROM notes")
    # Cells (n at 0, t at 1), padding to 12, then the payload; row_offs
    # gives each row's start.
    assert repr(rows).startswith(
        'Rows { rtype: notes@4(n u8, t text), buffers: [RowsBuffer { row_size: 12, '
        r'row_data: b"\x07\x0c\0\0\0\x04\0\0\0\0\0\0a\"\\\n\t\x0c\0\0\0\0\0\0\0\0\0\0", '
        'row_offs: Some([0, 16]) }], ')


def test_row_type_of_a_named_table(querier: Querier) -> None:
    querier.server.execute('CREATE TABLE trips (id i64, label "text?", pos point); '
                           "INSERT INTO trips VALUES (1, NULL, '[0, 1]')")
    row_type = querier.rows("SELECT * FROM trips").row_type
    assert repr(row_type) == "trips@4(id i64, label text?, pos point)"
    assert len(row_type) == 3
    assert row_type.columns == [("id", "i64", False), ("label", "text", True),
                                ("pos", "point", False)]


# (SELECT columns, row_size, unaligned_size, any_nullable(), is_varlen())
LAYOUTS = [
    ('1 AS "a [i32]", 2.5 AS "b [f64?]", \'x\' AS "c [text]", 4 AS "d [u8]"', 24, 21, True, True),
    ('1 AS "a [u8]"', 4, 1, False, False),
    ("'[1, 2]' AS \"p [point]\"", 16, 16, False, True),
    ('1 AS "a [i64?]"', 12, 8, True, False),
    (", ".join(f'1 AS "b{j} [bool?]"' for j in range(9)), 12, 9, True, False),
    ("'[1, 2]' AS \"r [i64range]\", '[3, 4]' AS \"c [u8change]\"", 20, 18, False, False),
]


@pytest.mark.parametrize("columns,row_size,unaligned,nullable,varlen", LAYOUTS,
                         ids=["mixed", "u8", "point", "nullable-i64", "nine-nullable-bools",
                              "range-and-change"])
def test_row_type_layout(querier: Querier, columns: str, row_size: int, unaligned: int,
                         nullable: bool, varlen: bool) -> None:
    row_type = querier.rows(f"SELECT {columns}").row_type
    assert (row_type.row_size, row_type.unaligned_size) == (row_size, unaligned)
    assert (row_type.any_nullable(), row_type.is_varlen()) == (nullable, varlen)


def test_row_type_is_a_new_object_each_time(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]"')
    first, second = rows.row_type, rows.row_type
    assert first is not second
    assert repr(first) == repr(second) == "result@4(a i32)"


def test_statement_without_columns(querier: Querier) -> None:
    rows = querier.rows("CREATE TABLE empty_table (a i64)")
    assert repr(rows.row_type) == "result@4()"
    assert (len(rows), rows.to_list(), list(rows), rows.to_bytes()) == (0, [], [], b"")
    row_type = rows.row_type
    assert (len(row_type), row_type.row_size, row_type.unaligned_size) == (0, 0, 0)
    assert (row_type.any_nullable(), row_type.is_varlen()) == (False, False)


def test_empty_result(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]", 2 AS "b [u8]" WHERE 0')
    assert (len(rows), rows.to_list(), rows.to_bytes()) == (0, [], b"")
    with pytest.raises(StopIteration):
        next(iter(rows))


def test_iteration_matches_to_list_and_ends_with_an_empty_stop_value(querier: Querier) -> None:
    querier.server.execute("CREATE TABLE seq (n i32, s text); "
                           "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c "
                           "WHERE x < 999) INSERT INTO seq SELECT x, 'n' || x FROM c")
    rows = querier.rows("SELECT * FROM seq ORDER BY n")
    expected = [(n, f"n{n}") for n in range(1000)]
    assert len(rows) == 1000
    assert rows.to_list() == expected
    first, second = iter(rows), iter(rows)
    assert iter(first) is first
    assert next(second) == (0, "n0")
    assert list(first) == expected  # iterators walk independently
    del rows  # the iterator keeps the rows alive
    assert next(second) == (1, "n1")
    for _ in range(3):  # the end, every time
        with pytest.raises(StopIteration) as stop:
            next(first)
        assert stop.value.value == ""


# (SELECT, to_bytes()): padding dropped, cells kept little-endian.
PACKED = [
    ('1 AS "a [i32]", 2 AS "b [u8]" UNION ALL SELECT 3, 4', "01000000020300000004"),
    ('-2 AS "a [i16]", 1 AS "b [i16]"', "feff0100"),
    ('\'[1, -1]\' AS "r [i32range]", 1.5 AS "f [f32]", 1 AS "t [bool]"',
     "01000000ffffffff0000c03f01"),
    ('4294967295 AS "e [epoch]", 0.5 AS "t [ts]"', "ffffffff000000000000e03f"),
]


@pytest.mark.parametrize("select,packed", PACKED, ids=[p for _, p in PACKED])
def test_to_bytes_packs_records(querier: Querier, select: str, packed: str) -> None:
    assert querier.rows(f"SELECT {select}").to_bytes() == bytes.fromhex(packed)


@pytest.mark.parametrize("select", [
    '1 AS "a [i32?]"',  # nullable, even without a null value
    '1 AS "a [i32]", \'[1, 2]\' AS "p [point]"',
    '\'[1, 2]\' AS "p [gpoint]"',
    '\'x\' AS "t [text]"',
])
def test_to_bytes_refuses_nullable_and_variable_length(querier: Querier, select: str) -> None:
    rows = querier.rows(f"SELECT {select}")
    with pytest.raises(ValueError) as err:
        rows.to_bytes()
    assert err.value.args == ("All column types must be non-nullable and of fixed size",)


@pytest.mark.parametrize("cls", [vd.Rows, vd.RowIter, vd.RowType])
def test_classes_are_final_and_cannot_be_created(cls: type) -> None:
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


DOCS = [
    (vd.Rows.to_list, "Converts rows to a Python list of lists of appropriate Python data types"),
    (vd.Rows.to_bytes, "Converts rows to Python bytes (little-endian) if all data types are "
                       "non-nullable and of fixed size"),
    (vd.Rows.to_numpy, "Converts rows to a NumPy array of appropriate NumPy data types "
                       "(requires numpy)"),
    (vd.Rows.to_pandas, "Converts rows to a Pandas dataframe of appropriate NumPy/Pandas data "
                        "types (requires pandas)"),
    (vd.RowType.any_nullable, "Returns whether any of the columns can have a null value"),
    (vd.RowType.is_varlen, "Returns whether any of the columns has variable length"),
    (vd.set_log_level, "Sets the log level for the module"),
]


@pytest.mark.parametrize("func,doc", DOCS, ids=[f.__name__ for f, _ in DOCS])
def test_docstrings_and_signatures(func: object, doc: str) -> None:
    assert func.__doc__ == doc
    params = list(inspect.signature(func).parameters)
    keywords = {vd.set_log_level: ["verbosity"], vd.Rows.to_numpy: ["self", "masked"],
                vd.Rows.to_pandas: ["self", "dtype_backend"]}
    assert params == keywords.get(func, ["self"])


def test_class_docstrings() -> None:
    assert vd.Rows.__doc__ == "VORN query result rows"
    assert vd.RowIter.__doc__ == "Python iterator over Rows"
    assert vd.Rows.row_type.__doc__ == "Row type of rows"


def test_methods_take_no_arguments(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]"')
    with pytest.raises(TypeError, match=r"^Rows.to_list\(\) takes 0 positional arguments but 1 was given$"):
        rows.to_list(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        rows.row_type.is_varlen(x=1)
    with pytest.raises(TypeError):
        vd.Rows.to_list(rows.row_type)
