"""The tools built on the Database API read through it: pandas.read_sql,
polars.read_database, DuckDB over fetch_arrow_table(), and the cursor's
Arrow and DataFrame fetches; every one gives run_query()'s rows, NULLs
included."""

from __future__ import annotations

import warnings

import pytest

import vorn_driver as db
from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")
pa = pytest.importorskip("pyarrow")
duckdb = pytest.importorskip("duckdb")
from polars.testing import assert_frame_equal  # noqa: E402  (after the skip when polars is missing)

SETUP = ('CREATE TABLE m (id i64, name "text?", score "f64?", n "i32?"); '
         "INSERT INTO m VALUES (1, 'a', 1.5, 10), (2, NULL, NULL, NULL), (3, 'c''s', -2.0, -3)")
SQL = "SELECT id, name, score, n FROM m ORDER BY id"
# Without a nullable integer column, which to_pandas() takes only with a dtype_backend.
FRAME_SQL = "SELECT id, name, score FROM m ORDER BY id"


@pytest.fixture
def conn(server):
    server.execute(SETUP)
    with db.connect(hosts=server.address, connect_timeout=2) as connection:
        yield connection


def native_rows(conn, sql=SQL):
    [rows] = conn.session.run_query(sql)
    return rows.to_list()


@pytest.fixture
def expected(conn):
    return native_rows(conn)


def read_sql(*args, **kwargs):
    # pandas warns about every connection that is not SQLAlchemy or sqlite3.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*SQLAlchemy", category=UserWarning)
        return pd.read_sql(*args, **kwargs)


def frame_rows(frame):
    return [tuple(None if v is None or v != v else v for v in row)
            for row in frame.astype(object).itertuples(index=False)]


def test_pandas_read_sql(conn, expected):
    frame = read_sql(SQL, conn)
    assert list(frame.columns) == ["id", "name", "score", "n"]
    assert frame_rows(frame) == [tuple(None if v is None else v for v in row) for row in expected]
    picked = read_sql("SELECT id, name FROM m WHERE id IN %(ids)s AND name <> %(skip)s ORDER BY id",
                      conn, params={"ids": (1, 2, 3), "skip": "x"})
    assert frame_rows(picked) == [(1, "a"), (3, "c's")]
    assert frame_rows(read_sql("SELECT id FROM m WHERE id > %s", conn, params=(2,))) == [(3,)]
    chunks = list(read_sql(SQL, conn, chunksize=2))
    assert [len(c) for c in chunks] == [2, 1]


def test_pandas_read_sql_reports_a_failing_query(conn):
    with pytest.raises(Exception, match="no such table") as info:
        read_sql("SELECT * FROM missing", conn)
    assert db.OperationalError in (type(info.value), type(info.value.__cause__))


def test_polars_read_database(conn, expected):
    frame = pl.read_database(SQL, conn)
    assert frame.columns == ["id", "name", "score", "n"]
    assert frame.rows() == expected


@pytest.fixture(scope="module")
def demo():
    with LocalServer(demo=True) as srv, db.connect(hosts=srv.address, connect_timeout=2) as connection:
        yield connection


# Every demo table (every column type, NULLs in each), and each with no rows.
DEMO_SQL = [f"SELECT * FROM {table}{where} ORDER BY id"
            for table in ("all_types", "all_types_null", "people", "trips")
            for where in (" WHERE id <= 2000", " WHERE id < 0")]


def with_lists_for_arrays(frame):
    """The frame with each fixed-size list column as a list column: rows
    carry no fixed size, and Polars types a column from rows by its type
    code's name, which can say 'list of' but not 'two of'."""
    return frame.with_columns(pl.col(name).cast(pl.List(dtype.inner))
                              for name, dtype in frame.schema.items() if isinstance(dtype, pl.Array))


@pytest.mark.parametrize("sql", DEMO_SQL)
def test_polars_read_database_gives_what_fetch_polars_gives(demo, sql):
    expected = with_lists_for_arrays(demo.cursor().execute(sql).fetch_polars())
    assert_frame_equal(pl.read_database(sql, demo), expected)
    batches = list(pl.read_database(sql, demo, iter_batches=True, batch_size=2))
    assert_frame_equal(pl.concat(batches) if batches else expected.clear(), expected)


def cell(value):
    """A value of a frame as a Python value; a missing one as None."""
    value = value.tolist() if hasattr(value, "tolist") else value
    return None if value is None or value is pd.NA or (isinstance(value, float) and value != value) else value


@pytest.mark.parametrize("sql", DEMO_SQL)
def test_pandas_read_sql_gives_the_values_fetch_df_gives(demo, sql):
    expected = demo.cursor().execute(sql).fetch_df(dtype_backend="numpy_nullable")
    frame = read_sql(sql, demo)
    assert list(frame.columns) == list(expected.columns)
    assert [[cell(v) for v in row] for row in frame.itertuples(index=False)] == \
        [[cell(v) for v in row] for row in expected.itertuples(index=False)]


def test_duckdb_over_fetch_arrow_table(conn, expected):
    arrow_table = conn.cursor().execute(SQL).fetch_arrow_table()
    assert duckdb.sql("SELECT * FROM arrow_table ORDER BY id").fetchall() == expected
    assert duckdb.sql("SELECT count(name), sum(n) FROM arrow_table").fetchall() == [(2, 7)]


def test_arrow_and_frame_fetches_give_the_rows_not_yet_fetched(conn):
    expected = native_rows(conn, FRAME_SQL)
    cur = conn.cursor()
    fetches = [
        lambda: [tuple(r.values()) for r in cur.fetch_arrow_table().to_pylist()],
        lambda: [tuple(r.values()) for r in cur.fetch_record_batch().read_all().to_pylist()],
        lambda: cur.fetch_polars().rows(),
        lambda: frame_rows(cur.fetch_df()),
    ]
    for fetch in fetches:
        cur.execute(FRAME_SQL)
        assert fetch() == expected
        assert cur.fetchall() == []
        cur.execute(FRAME_SQL)
        assert cur.fetchone() == expected[0]
        assert fetch() == expected[1:]
        assert cur.fetchone() is None


def test_fetch_record_batch_is_a_reader_over_the_stream(conn):
    reader = conn.cursor().execute(SQL).fetch_record_batch()
    assert isinstance(reader, pa.RecordBatchReader)
    assert reader.schema.field("name").metadata == {b"vorn.type": b"text"}


def test_fetch_df_passes_dtype_backend_only_when_given(conn):
    cur = conn.cursor()
    assert frame_rows(cur.execute(FRAME_SQL).fetch_df(dtype_backend=None)) == native_rows(conn, FRAME_SQL)
    try:
        frame = cur.execute(SQL).fetch_df(dtype_backend="pyarrow")
    except TypeError as err:
        pytest.skip(f"to_pandas() takes no dtype_backend yet: {err}")
    assert frame["n"].isna().tolist() == [False, True, False]
    assert [frame["n"][0], frame["n"][2]] == [10, -3]


@pytest.mark.parametrize("module, method", [
    ("pyarrow", "fetch_arrow_table"), ("pyarrow", "fetch_record_batch"),
    ("pandas", "fetch_df"), ("polars", "fetch_polars"),
])
def test_a_missing_package_is_named(conn, monkeypatch, module, method):
    import sys
    monkeypatch.setitem(sys.modules, module, None)  # makes its import fail
    cur = conn.cursor().execute(SQL)
    with pytest.raises(ModuleNotFoundError, match=f"{method}\\(\\) needs {module}.*vorn-driver\\["):
        getattr(cur, method)()
    assert cur.fetchall() == [tuple(r) for r in conn.session.run_query(SQL)[0].to_list()]
