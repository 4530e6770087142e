"""Rows.to_pandas: data types for every column type, ranges as 2-tuples of
NumPy scalars, nulls and empty results; the packed route against the object
route; Rows.packed_columns."""

from __future__ import annotations

import importlib.util
import random
import re
import struct
from pathlib import Path
from typing import Any

import pytest

from result_helpers import PAIR_ELEMENT, SCALAR, VALUES, Querier, RawRows, querier, raw_rows  # noqa: F401 (fixtures)

pd = pytest.importorskip("pandas")
np = pytest.importorskip("numpy")


def pandas_dtype(type_name: str) -> str:
    if type_name.endswith(("range", "change")):
        return "object"
    return SCALAR.get(type_name, "object")


@pytest.mark.parametrize("type_name,literal,expected", VALUES, ids=[v[0] for v in VALUES])
def test_pandas_dtype_and_value_of_every_type(querier: Querier, type_name: str, literal: str,
                                              expected: object) -> None:
    df = querier.rows(f'SELECT {literal} AS "v [{type_name}]", 7 AS "n [u8]"').to_pandas()
    assert list(df.columns) == ["v", "n"]
    assert df["v"].dtype == np.dtype(pandas_dtype(type_name))
    assert df["n"].dtype == np.dtype("uint8")
    value = df["v"][0]
    assert value == expected
    if type_name.endswith(("range", "change")):
        # 2-tuples of NumPy scalars of the element type.
        element = np.dtype(PAIR_ELEMENT[type_name.removesuffix("range").removesuffix("change")])
        assert type(value) is tuple
        assert [type(x) for x in value] == [element.type, element.type]


def test_pandas_of_empty_results(querier: Querier) -> None:
    df = querier.rows('SELECT 1 AS "a [i32]", \'[1, 2]\' AS "r [tsrange]", \'x\' AS "t [text]" '
                      "WHERE 0").to_pandas()
    assert list(df.columns) == ["a", "r", "t"]
    assert len(df) == 0
    assert list(df.dtypes) == [np.dtype("int32"), np.dtype("O"), np.dtype("O")]


def test_pandas_rows_and_nulls(querier: Querier) -> None:
    df = querier.rows('SELECT 1 AS "a [i64]", \'x\' AS "t [text?]", \'[0, 1]\' AS "r [epochrange?]" '
                      "UNION ALL SELECT 2, NULL, NULL").to_pandas()
    assert df["a"].tolist() == [1, 2]
    assert df["t"].tolist() == ["x", None]
    assert df["r"].tolist() == [(0, 1), None]
    assert type(df["r"][0][0]) is np.uint32


# The packed route (one NumPy array per non-nullable fixed-size scalar column)
# against the object route (one Python object per value) of the same script.

SCRIPT = Path(__file__).resolve().parents[2] / "src" / "python" / "scripts" / "to_pandas.py"

RANDOM_VALUES = {
    "bool": lambda r: str(r.randint(0, 1)),
    "i8": lambda r: str(r.randint(-128, 127)),
    "u8": lambda r: str(r.randint(0, 255)),
    "i16": lambda r: str(r.randint(-32768, 32767)),
    "u16": lambda r: str(r.randint(0, 65535)),
    "i32": lambda r: str(r.randint(-2**31, 2**31 - 1)),
    "u32": lambda r: str(r.randint(0, 2**32 - 1)),
    "i64": lambda r: str(r.randint(-2**63, 2**63 - 1)),
    "u64": lambda r: f"'{r.randint(0, 2**64 - 1)}'",
    "f32": lambda r: repr(r.uniform(-1e6, 1e6)),
    "f64": lambda r: repr(r.uniform(-1e300, 1e300)),
    "ts": lambda r: repr(r.uniform(0, 2e9)),
    "tp": lambda r: repr(r.uniform(-1e9, 1e9)),
    "epoch": lambda r: str(r.randint(0, 2**32 - 1)),
    "i32range": lambda r: f"'[{r.randint(-9, 9)}, {r.randint(-9, 9)}]'",
    "tsrange": lambda r: f"'[{r.uniform(0, 9)!r}, {r.uniform(0, 9)!r}]'",
    "text": lambda r: "'" + "".join(r.choice("abcé✓") for _ in range(r.randint(0, 5))) + "'",
    "blob": lambda r: "x'" + "".join(r.choice("0123456789abcdef") * 2 for _ in range(r.randint(0, 3))) + "'",
    "point": lambda r: f"'[{r.uniform(-9, 9)!r}, {r.uniform(-9, 9)!r}]'",
}
# Types whose nullable columns the object route turns into a DataFrame (pandas
# refuses None in a plain integer or bool column, the same on both routes).
NULLABLE = ["f32", "f64", "ts", "tp", "text", "blob", "i32range", "point"]


@pytest.fixture(scope="module")
def object_route() -> Any:
    """to_pd_df of the script with the packed route turned off."""
    spec = importlib.util.spec_from_file_location("to_pandas_objects", SCRIPT)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.PACKED_FORMATS = {}
    return module.to_pd_df


# Frames made of these alone come from one structured array.
WHOLE_FRAME = ["i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "f32", "f64", "ts", "tp", "epoch"]


def random_select(rng: random.Random, rows: int, with_nulls: bool, whole_frame: bool = False) -> str:
    if whole_frame:
        columns = [(f"c{i}", name, False) for i, name in enumerate(WHOLE_FRAME)]
    else:
        columns = [(f"c{i}", name, False) for i, name in enumerate(RANDOM_VALUES)]
        columns.append(("c0", "u16", False))  # a repeated name: the later column wins
    if with_nulls:
        columns += [(f"n{i}", name, True) for i, name in enumerate(NULLABLE)]
    selects = []
    for _ in range(max(rows, 1)):
        cells = []
        for name, type_name, nullable in columns:
            literal = "NULL" if nullable and rng.random() < 0.3 else RANDOM_VALUES[type_name](rng)
            cells.append(f'{literal} AS "{name} [{type_name}{"?" if nullable else ""}]"')
        selects.append("SELECT " + ", ".join(cells))
    return " UNION ALL ".join(selects) + ("" if rows else " LIMIT 0")


@pytest.mark.parametrize("rows,with_nulls,whole_frame,seed",
                         [(0, False, False, 1), (0, True, False, 2), (1, False, False, 3),
                          (25, False, False, 4), (25, True, False, 5), (0, False, True, 6),
                          (25, False, True, 7), (25, True, True, 8)],
                         ids=["empty", "empty_nullable", "one_row", "rows", "rows_nullable",
                              "whole_frame_empty", "whole_frame", "whole_frame_but_nullable"])
def test_packed_and_object_routes_give_the_same_frame(querier: Querier, object_route: Any, rows: int,
                                                      with_nulls: bool, whole_frame: bool,
                                                      seed: int) -> None:
    rs = querier.rows(random_select(random.Random(seed), rows, with_nulls, whole_frame))
    assert len(rs) == rows
    fast, slow = rs.to_pandas(), object_route(rs)
    pd.testing.assert_frame_equal(fast, slow, check_exact=True)
    assert list(fast.columns) == list(slow.columns)
    assert list(fast.dtypes) == list(slow.dtypes)
    assert fast.index.equals(slow.index) and type(fast.index) is type(slow.index)


def test_packed_route_reads_bool_bytes_as_the_object_route_does(querier: Querier, raw_rows: RawRows,
                                                                object_route: Any) -> None:
    # Any byte other than 0 is True; the row is (bool, padding).
    raw_rows.rows = [bytes([b, 0, 0, 0]) for b in (0, 1, 2, 255)]
    rs = querier.rows('SELECT 1 AS "raw [bool]"')
    fast = rs.to_pandas()
    pd.testing.assert_frame_equal(fast, object_route(rs), check_exact=True)
    assert fast["raw"].tolist() == [False, True, True, True]


@pytest.mark.parametrize("sql", ['SELECT 1 AS "raw [i32]"', 'SELECT 1 AS "raw [i32]", \'x\' AS "t [text]"'],
                         ids=["fixed_size", "var_length"])
def test_malformed_rows_fail_alike_on_both_routes(querier: Querier, raw_rows: RawRows, object_route: Any,
                                                  sql: str) -> None:
    raw_rows.rows = [b"\x01\x00\x00\x00", b"\x02\x00"]  # the second row is too short
    rs = querier.rows(sql)
    with pytest.raises(RuntimeError) as fast:
        rs.to_pandas()
    with pytest.raises(RuntimeError) as slow:
        object_route(rs)
    assert str(fast.value) == str(slow.value)
    assert " is malformed: " in str(fast.value)
    with pytest.raises(RuntimeError, match=re.escape(str(fast.value))):
        rs.column_values([0])


def test_packed_columns_of_a_var_length_row_type(querier: Querier) -> None:
    rs = querier.rows('SELECT 7 AS "a [i32]", \'xy\' AS "t [text?]", 5 AS "b [u8]", 2.5 AS "f [f64]" '
                      'UNION ALL SELECT -1, NULL, 6, -0.5')
    packed = rs.packed_columns([0, 2, 3])
    assert packed == struct.pack("<iBd", 7, 5, 2.5) + struct.pack("<iBd", -1, 6, -0.5)
    assert rs.packed_columns([3, 0]) == struct.pack("<di", 2.5, 7) + struct.pack("<di", -0.5, -1)
    assert rs.packed_columns([]) == b""
    for bad, message in ((1, "All column types must be non-nullable and of fixed size"),
                         (4, "column index out of range: 4"), (-1, "column index out of range: -1")):
        with pytest.raises(ValueError, match=re.escape(message)):
            rs.packed_columns([0, bad])
    with pytest.raises(TypeError):
        rs.packed_columns([0.5])


def test_column_values_are_the_columns_of_to_list(querier: Querier) -> None:
    rs = querier.rows('SELECT 7 AS "a [i32]", \'xy\' AS "t [text?]", 5 AS "b [u8]", \'[1, 2]\' AS "r [i32range]" '
                      'UNION ALL SELECT -1, NULL, 6, \'[3, 4]\'')
    columns = list(zip(*rs.to_list()))
    assert rs.column_values([1, 3, 0, 1]) == [list(columns[i]) for i in (1, 3, 0, 1)]
    assert rs.column_values([]) == []
    assert querier.rows('SELECT 1 AS "a [i32]", \'x\' AS "t [text]" LIMIT 0').column_values([1, 0]) == [[], []]
    for bad in (4, -1):
        with pytest.raises(ValueError, match=re.escape(f"column index out of range: {bad}")):
            rs.column_values([0, bad])
    with pytest.raises(TypeError):
        rs.column_values([0.5])
