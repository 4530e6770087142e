"""Rows.to_numpy: data types for every column type, the packed fast path,
nulls and empty results."""

from __future__ import annotations

import pytest

from result_helpers import PAIR_ELEMENT, SCALAR, VALUES, Querier, querier  # noqa: F401 (fixture)

np = pytest.importorskip("numpy")


def numpy_dtype(type_name: str) -> object:
    for suffix in ("range", "change"):
        if type_name.endswith(suffix) and type_name[: -len(suffix)] in PAIR_ELEMENT:
            return np.dtype((PAIR_ELEMENT[type_name[: -len(suffix)]], (2,)))
    return np.dtype(SCALAR.get(type_name, "object"))


@pytest.mark.parametrize("type_name,literal,expected", VALUES, ids=[v[0] for v in VALUES])
def test_numpy_dtype_and_value_of_every_type(querier: Querier, type_name: str, literal: str,
                                             expected: object) -> None:
    rows = querier.rows(f'SELECT {literal} AS "v [{type_name}]", 7 AS "n [u8]"')
    arr = rows.to_numpy()
    assert arr.dtype == np.dtype([("v", numpy_dtype(type_name)), ("n", "uint8")])
    assert arr.shape == (1,)
    value = arr["v"][0]
    if isinstance(expected, tuple) and arr.dtype["v"].subdtype is not None:
        value = tuple(value.tolist())
    assert value == expected
    assert arr["n"][0] == 7
    # Numeric columns are read straight from the packed bytes (a read-only
    # view of one bytes object); everything else goes through Python values.
    fixed = arr.dtype["v"].kind != "O"
    assert arr.flags.writeable is not fixed


def test_numpy_fast_path_record_is_packed(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]", 2 AS "b [u8]" UNION ALL SELECT -3, 255')
    assert rows.row_type.row_size == 8
    arr = rows.to_numpy()
    assert arr.dtype.itemsize == 5
    assert arr.dtype == np.dtype([("a", "<i4"), ("b", "u1")])
    assert arr.tolist() == [(1, 2), (-3, 255)]


def test_numpy_nullable_columns_go_through_python_values(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32?]", \'x\' AS "t [text?]" UNION ALL SELECT 2, NULL')
    arr = rows.to_numpy()
    assert arr.dtype == np.dtype([("a", "int32"), ("t", "O")])
    assert arr.tolist() == [(1, "x"), (2, None)]


def test_numpy_point_holds_tuples(querier: Querier) -> None:
    arr = querier.rows("SELECT '[1.5, -2.0]' AS \"p [point]\"").to_numpy()
    assert arr.dtype == np.dtype([("p", "O")])
    assert arr["p"][0] == (1.5, -2.0)


def test_numpy_of_empty_results(querier: Querier) -> None:
    fixed = querier.rows('SELECT 1 AS "a [i32]", \'[1, 2]\' AS "r [i64range]" WHERE 0').to_numpy()
    assert fixed.shape == (0,)
    assert fixed.dtype == np.dtype([("a", "int32"), ("r", "int64", (2,))])
    text = querier.rows('SELECT \'x\' AS "t [text]" WHERE 0').to_numpy()
    assert text.shape == (0,)
    assert text.dtype == np.dtype([("t", "O")])
