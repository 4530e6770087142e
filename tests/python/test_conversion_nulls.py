"""NULLs through every conversion: to_list(), to_numpy() with and without
masked=True, to_pandas() with each dtype_backend and to_arrow(). A NULL is
kept where the row's bitmap says, or refused with one message; it never turns
into a value."""

from __future__ import annotations

import math
import re
from typing import Any, Callable, Dict, List, Tuple

import pytest

from result_helpers import VALUES, Querier, querier  # noqa: F401 (fixture)

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")

LITERALS = {name: literal for name, literal, _ in VALUES}
# Column types whose NumPy field cannot hold a NULL, with that field's name.
REFUSED = {"bool": "bool", "i8": "int8", "u8": "uint8", "i16": "int16", "u16": "uint16",
           "i32": "int32", "u32": "uint32", "i64": "int64", "u64": "uint64", "epoch": "uint32"}
PAIR_REFUSED = {f"{element}{kind}": f"({dtype}, 2)" for element, dtype in REFUSED.items()
                for kind in ("range", "change") if f"{element}{kind}" in LITERALS}
NULLABLE_DTYPES = {"bool": "boolean", "i8": "Int8", "u8": "UInt8", "i16": "Int16", "u16": "UInt16",
                   "i32": "Int32", "u32": "UInt32", "i64": "Int64", "u64": "UInt64", "f32": "Float32",
                   "f64": "Float64", "ts": "Float64", "tp": "Float64", "epoch": "UInt32",
                   "text": "string"}
ADVICE = 'use to_pandas(dtype_backend="numpy_nullable"), to_numpy(masked=True) or to_arrow()'

# Which of four rows hold NULL.
POSITIONS = {"first": [True, False, False, False], "middle": [False, True, False, False],
             "last": [False, False, False, True], "all": [True] * 4, "none": [False] * 4}


def refusal(column: str, type_name: str, dtype: str) -> str:
    return (f"column '{column}' ({type_name}?) holds NULL values, which a NumPy {dtype} field "
            f"cannot hold; {ADVICE}")


def select(type_name: str, nulls: List[bool]) -> str:
    """Rows (k, v): k counts from 1, v is the type's value or NULL."""
    literal = LITERALS[type_name]
    return " UNION ALL ".join(
        f'SELECT {k} AS "k [i16]", {"NULL" if null else literal} AS "v [{type_name}?]"'
        for k, null in enumerate(nulls, 1))


def plain(value: Any) -> Any:
    """A cell as to_list() gives it: NumPy scalars and arrays, Arrow lists as
    Python numbers and tuples."""
    if isinstance(value, (np.ndarray, list, tuple)):
        return tuple(plain(v) for v in value)
    return value.item() if isinstance(value, np.generic) else value


def is_null(value: Any) -> bool:
    """What a route may give for a NULL: None, pd.NA, or NaN (a float's, or
    every cell of a float pair's)."""
    if value is None or value is pd.NA:
        return True
    if isinstance(value, (np.ndarray, tuple, list)):
        return len(value) > 0 and all(isinstance(v, float) and math.isnan(v) for v in plain(value))
    return isinstance(value, (float, np.floating)) and math.isnan(value)


def refused_dtype(type_name: str, route: str) -> str | None:
    """The NumPy field a default route refuses a NULL of this type with."""
    if route == "to_numpy()":
        return REFUSED.get(type_name) or PAIR_REFUSED.get(type_name)
    if route == "to_pandas()":
        return REFUSED.get(type_name)
    return None


def column_of(rows: Any, route: str) -> Tuple[List[Any], List[bool] | None]:
    """The v column by one route: its cells, and where that route marks NULLs
    apart from the cells (None when the cells alone show them)."""
    if route == "to_list()":
        return [v for _, v in rows.to_list()], None
    if route == "to_numpy()":
        return list(rows.to_numpy()["v"]), None
    if route == "to_numpy(masked=True)":
        arr = rows.to_numpy(masked=True)
        assert isinstance(arr, np.ma.MaskedArray)
        mask = arr.mask["v"].reshape(len(arr), -1)
        assert (mask.all(axis=1) == mask.any(axis=1)).all()  # a pair is masked whole
        # Masked cells hold zero (None in object fields), never the server's bytes.
        data = arr.data["v"]
        for cell, masked in zip(data, mask[:, 0]):
            if masked:
                assert cell is None if data.dtype.kind == "O" else not np.any(cell)
        return list(data), [bool(m) for m in mask[:, 0]]
    if route == "to_arrow()":
        column = rows.to_arrow().column("v")
        return column.to_pylist(), column.is_null().to_pylist()
    backend = route.removeprefix("to_pandas(").removesuffix(")")
    df = rows.to_pandas(**({"dtype_backend": backend.split("=")[1].strip('"')} if backend else {}))
    return list(df["v"]), list(df["v"].isna())


ROUTES = ["to_list()", "to_numpy()", "to_numpy(masked=True)", "to_pandas()",
          'to_pandas(dtype_backend="numpy_nullable")', 'to_pandas(dtype_backend="pyarrow")',
          "to_arrow()"]
TYPES = [name for name, _, _ in VALUES]


@pytest.fixture(scope="module")
def results(querier: Querier) -> Callable[[str, str], Any]:
    cache: Dict[Tuple[str, str], Any] = {}

    def get(type_name: str, position: str) -> Any:
        if (type_name, position) not in cache:
            cache[type_name, position] = querier.rows(select(type_name, POSITIONS[position]))
        return cache[type_name, position]

    return get


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("position", list(POSITIONS))
@pytest.mark.parametrize("type_name", TYPES)
def test_nulls_stay_where_the_bitmap_says(results: Callable[[str, str], Any], type_name: str,
                                         position: str, route: str) -> None:
    rows = results(type_name, position)
    nulls = POSITIONS[position]
    expected = [v for _, v in rows.to_list()]
    assert [v is None for v in expected] == nulls
    refused = refused_dtype(type_name, route)
    if refused is not None and any(nulls):
        with pytest.raises(TypeError) as err:
            column_of(rows, route)
        assert str(err.value) == refusal("v", type_name, refused)
        return
    cells, marked = column_of(rows, route)
    if route == "to_numpy(masked=True)":
        assert rows.to_numpy(masked=True).dtype == results(type_name, "none").to_numpy().dtype
    assert len(cells) == len(nulls)
    if marked is not None:
        assert marked == nulls
    for cell, value, null in zip(cells, expected, nulls):
        if null:
            if marked is None:
                assert is_null(cell), cell
            continue
        assert not is_null(cell)
        if isinstance(value, float) and type_name == "f32":
            assert plain(cell) == pytest.approx(value)  # pandas' Float32 reads back as a float32
        else:
            assert plain(cell) == value


@pytest.mark.parametrize("type_name", TYPES)
def test_nullable_backend_dtypes(results: Callable[[str, str], Any], type_name: str) -> None:
    for position in ("middle", "none"):
        df = results(type_name, position).to_pandas(dtype_backend="numpy_nullable")
        default = "object" if type_name not in NULLABLE_DTYPES else NULLABLE_DTYPES[type_name]
        assert df["v"].dtype == pd.api.types.pandas_dtype(default)
        assert df["k"].dtype == pd.Int16Dtype()
        arrow = results(type_name, position).to_pandas(dtype_backend="pyarrow")
        assert all(isinstance(dtype, pd.ArrowDtype) for dtype in arrow.dtypes)
        assert arrow["v"].dtype.pyarrow_dtype == results(type_name, position).to_arrow().schema.field("v").type


def test_bool_nulls_are_never_false(querier: Querier) -> None:
    rows = querier.rows(" UNION ALL ".join(f'SELECT {v} AS "b [bool?]"' for v in ("1", "NULL", "1", "NULL", "NULL")))
    assert [b for (b,) in rows.to_list()] == [True, None, True, None, None]
    message = refusal("b", "bool", "bool")
    for convert in (rows.to_numpy, rows.to_pandas):
        with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
            convert()
    masked = rows.to_numpy(masked=True)
    assert masked["b"].tolist() == [True, None, True, None, None]
    assert masked.data["b"].tolist() == [True, False, True, False, False]
    assert rows.to_pandas(dtype_backend="numpy_nullable")["b"].tolist() == [True, pd.NA, True, pd.NA, pd.NA]
    assert rows.to_pandas(dtype_backend="pyarrow")["b"].tolist() == [True, pd.NA, True, pd.NA, pd.NA]
    assert rows.to_arrow().column("b").to_pylist() == [True, None, True, None, None]
    assert list(rows) == [(True,), (None,), (True,), (None,), (None,)]
    assert rows.column_values([0]) == [[True, None, True, None, None]]


def test_demo_people_convert_by_every_route() -> None:
    from vorn_local import LocalServer

    import _vorn_driver_py as vd

    with LocalServer(demo=True) as srv:
        handle = (vd.SessionConfig().hosts([srv.address]).user("org", "user", "pw")
                  .connect_timeout(5.0).build())
        try:
            [rows] = handle.run_query("SELECT * FROM people")
        finally:
            handle.stop()
    ages = [age for _, _, age, _, _ in rows.to_list()]
    assert ages.count(None) == 2
    message = refusal("age", "u8", "uint8")
    for convert in (rows.to_numpy, rows.to_pandas):
        with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
            convert()
    assert rows.to_numpy(masked=True)["age"].tolist() == ages
    nullable = rows.to_pandas(dtype_backend="numpy_nullable")
    assert [None if v is pd.NA else v for v in nullable["age"]] == ages
    assert list(nullable.dtypes) == [pd.Int64Dtype(), pd.StringDtype(na_value=pd.NA), pd.UInt8Dtype(),
                                     pd.Float64Dtype(), np.dtype("O")]
    arrow = rows.to_pandas(dtype_backend="pyarrow")
    assert [None if v is pd.NA else v for v in arrow["age"]] == ages
    assert arrow["home"].dtype.pyarrow_dtype == pa.list_(pa.float64(), 2)
    assert rows.to_arrow().column("age").to_pylist() == ages


# Eleven nullable columns (two bitmap bytes) of fixed size, NULLs scattered.
WIDE_TYPES = ["bool", "i8", "u16", "i32", "u64", "f32", "f64", "epoch", "ts", "i32range", "f64change"]


def wide_select(rows: int) -> str:
    selects = []
    for r in range(max(rows, 1)):
        cells = [f'{r} AS "k [u32]"']
        for c, type_name in enumerate(WIDE_TYPES):
            literal = "NULL" if (r * 7 + c * 3) % 5 == 0 else LITERALS[type_name]
            cells.append(f'{literal} AS "c{c} [{type_name}?]"')
        selects.append("SELECT " + ", ".join(cells))
    return " UNION ALL ".join(selects) + ("" if rows else " LIMIT 0")


@pytest.mark.parametrize("count", [0, 1, 40])
def test_every_route_marks_the_nulls_of_many_columns(querier: Querier, count: int) -> None:
    rows = querier.rows(wide_select(count))
    values = rows.to_list()
    nulls = np.array([[v is None for v in row[1:]] for row in values], dtype=bool).reshape(count, len(WIDE_TYPES))
    masked = rows.to_numpy(masked=True)
    nullable = rows.to_pandas(dtype_backend="numpy_nullable")
    arrow_backed = rows.to_pandas(dtype_backend="pyarrow")
    table = rows.to_arrow()
    assert masked["k"].tolist() == list(range(count))
    for c in range(len(WIDE_TYPES)):
        name = f"c{c}"
        mask = masked.mask[name]
        mask = mask[:, 0] if mask.ndim > 1 else mask  # a pair's two cells share its mask
        assert mask.tolist() == nulls[:, c].tolist()
        assert nullable[name].isna().tolist() == nulls[:, c].tolist()
        assert arrow_backed[name].isna().tolist() == nulls[:, c].tolist()
        assert table.column(name).is_null().to_pylist() == nulls[:, c].tolist()
        kept = [plain(v) for v, null in zip(masked.data[name], nulls[:, c]) if not null]
        assert kept == [row[c + 1] for row in values if row[c + 1] is not None]


def test_results_without_nullable_columns(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]", 1 AS "b [bool]", \'x\' AS "t [text]" '
                        'UNION ALL SELECT 2, 0, \'y\'')
    masked = rows.to_numpy(masked=True)
    assert masked.dtype == rows.to_numpy().dtype
    assert masked.tolist() == rows.to_numpy().tolist() == [(1, True, "x"), (2, False, "y")]
    assert not any(masked.mask[name].any() for name in masked.dtype.names)
    pd.testing.assert_frame_equal(rows.to_pandas(), querier.rows(
        'SELECT 1 AS "a [i32]", 1 AS "b [bool]", \'x\' AS "t [text]" UNION ALL SELECT 2, 0, \'y\'').to_pandas())
    nullable = rows.to_pandas(dtype_backend="numpy_nullable")
    assert list(nullable.dtypes) == [pd.Int32Dtype(), pd.BooleanDtype(), pd.StringDtype(na_value=pd.NA)]
    assert nullable.isna().to_numpy().sum() == 0


@pytest.mark.parametrize("route", ["to_numpy(masked=True)", "numpy_nullable", "pyarrow"])
def test_empty_results(querier: Querier, route: str) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32?]", 1 AS "b [bool?]", \'x\' AS "t [text?]", '
                        '\'[1, 2]\' AS "r [u8range?]" LIMIT 0')
    if route == "to_numpy(masked=True)":
        arr = rows.to_numpy(masked=True)
        assert arr.shape == (0,) and arr.dtype == np.dtype([("a", "int32"), ("b", "bool"), ("t", "O"),
                                                              ("r", "uint8", (2,))])
        scalars = querier.rows('SELECT 1 AS "a [i32?]", 1.5 AS "f [f64]" LIMIT 0').to_numpy(masked=True)
        assert scalars.shape == (0,) and scalars.dtype == np.dtype([("a", "int32"), ("f", "float64")])
        return
    df = rows.to_pandas(dtype_backend=route)
    assert list(df.columns) == ["a", "b", "t", "r"] and len(df) == 0


def test_each_part_of_a_multi_part_result_converts_alone(querier: Querier) -> None:
    parts = querier.parts('SELECT 1 AS "a [u8?]" UNION ALL SELECT NULL; '
                          'SELECT 2 AS "a [u8?]", 3 AS "b [u8?]" UNION ALL SELECT 4, NULL')
    assert len(parts) == 2
    assert parts[0].to_numpy(masked=True)["a"].tolist() == [1, None]
    assert parts[1].to_numpy(masked=True).tolist() == [(2, 3), (4, None)]
    assert parts[1].to_pandas(dtype_backend="numpy_nullable")["b"].tolist() == [3, pd.NA]
    with pytest.raises(TypeError, match=re.escape(refusal("b", "u8", "uint8"))):
        parts[1].to_pandas()


@pytest.mark.parametrize("value", ["numpy", "", "PyArrow", 1, False])
def test_unknown_dtype_backend(querier: Querier, value: Any) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]"')
    with pytest.raises(ValueError) as err:
        rows.to_pandas(dtype_backend=value)
    assert str(err.value) == (f"dtype_backend {value} is invalid, only 'numpy_nullable' and 'pyarrow' "
                              "are allowed.")


def test_masked_takes_a_bool(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]"')
    assert rows.to_numpy(masked=np.True_).mask["a"].tolist() == [False]
    assert not isinstance(rows.to_numpy(False), np.ma.MaskedArray)
    with pytest.raises(TypeError, match=r"^argument 'masked': 'int' object is not an instance of 'bool'$"):
        rows.to_numpy(masked=1)


def test_masked_columns(querier: Querier) -> None:
    rows = querier.rows('SELECT 7 AS "a [i32?]", \'x\' AS "t [text?]", 5 AS "b [u8]" '
                        'UNION ALL SELECT NULL, NULL, 6')
    cells, nulls = rows.masked_columns([0, 2])
    assert cells == bytes.fromhex("07000000" "05" "00000000" "06")
    assert nulls == bytes([0, 0, 1, 0])
    assert rows.masked_columns([]) == (b"", b"")
    with pytest.raises(ValueError, match="^All column types must be of fixed size$"):
        rows.masked_columns([1])
    with pytest.raises(ValueError, match="^column index out of range: 3$"):
        rows.masked_columns([3])


def test_long_results_read_alike_in_every_run_of_rows(querier: Querier) -> None:
    # Cells of 1, 2, 4, 8 and 16 bytes, NULLs in no pattern a run length shares.
    rows = querier.rows(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) SELECT "
        'x AS "k [u16]", '
        'CASE WHEN x % 3 = 0 THEN NULL ELSE x % 2 END AS "b [bool?]", '
        'CASE WHEN x % 7 = 1 THEN NULL ELSE x - 500 END AS "s [i16?]", '
        'CASE WHEN x % 11 = 2 THEN NULL ELSE x * 0.25 END AS "f [f32?]", '
        'CASE WHEN x % 13 = 3 THEN NULL ELSE x * 1000000007 END AS "l [i64?]", '
        "CASE WHEN x % 17 = 4 THEN NULL ELSE '[' || x || ', -1]' END AS \"r [i64range?]\" FROM c")
    values = rows.to_list()
    assert len(values) == 1000
    masked = rows.to_numpy(masked=True)
    columns = [list(column) for column in zip(*values)]
    for j, name in enumerate(["k", "b", "s", "f", "l"]):
        assert masked[name].tolist() == columns[j]
    assert [None if mask.all() else tuple(data.tolist())
            for data, mask in zip(masked.data["r"], masked.mask["r"])] == columns[5]
    nullable = rows.to_pandas(dtype_backend="numpy_nullable")
    for j, name in enumerate(["b", "s", "f", "l"], 1):
        assert [None if v is pd.NA else v for v in nullable[name].tolist()] == [row[j] for row in values]
    cells, nulls = rows.masked_columns([1, 2, 3, 4, 5])
    assert np.frombuffer(nulls, dtype=np.bool_).reshape(1000, 5).tolist() == [
        [v is None for v in row[1:]] for row in values]
