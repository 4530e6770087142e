"""Rows.to_pandas: data types for every column type, ranges as 2-tuples of
NumPy scalars, nulls and empty results."""

from __future__ import annotations

import pytest

from result_helpers import PAIR_ELEMENT, SCALAR, VALUES, Querier, querier  # noqa: F401 (fixture)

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
