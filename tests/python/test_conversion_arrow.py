"""Rows as Arrow data: the PyCapsule interface, to_arrow(), to_polars() and
DuckDB, for every column type, NULLs anywhere, empty and multi-part results,
rows a faulty server sent, and the lifetime of what was exported."""

from __future__ import annotations

import gc
import os
from typing import Any, Callable, List

import pytest

from result_helpers import VALUES, Querier, RawRows, querier, raw_rows  # noqa: F401 (fixtures)
from test_rows_values import BAD_UTF8, MALFORMED, cell, text_row

pa = pytest.importorskip("pyarrow")

SCALAR = {
    "bool": pa.bool_(), "i8": pa.int8(), "u8": pa.uint8(), "i16": pa.int16(),
    "u16": pa.uint16(), "i32": pa.int32(), "u32": pa.uint32(), "i64": pa.int64(),
    "u64": pa.uint64(), "f32": pa.float32(), "f64": pa.float64(), "ts": pa.float64(),
    "tp": pa.float64(), "epoch": pa.uint32(),
}


def arrow_type(type_name: str) -> Any:
    if type_name in SCALAR:
        return SCALAR[type_name]
    for suffix in ("range", "change"):
        element = type_name[: -len(suffix)]
        if type_name.endswith(suffix) and element in SCALAR:
            return pa.list_(SCALAR[element], 2)
    if type_name in ("point", "gpoint"):
        return pa.list_(pa.float64(), 2)
    return pa.string() if type_name == "text" else pa.binary()


def arrow_rows(table: Any) -> List[tuple]:
    """The table's rows as to_list() gives them: fixed-size lists as tuples."""
    def value(v: object) -> object:
        return tuple(v) if isinstance(v, list) else v
    return [tuple(value(v) for v in row.values()) for row in table.to_pylist()]


def literal_of(type_name: str) -> str:
    return next(literal for name, literal, _ in VALUES if name == type_name)


@pytest.mark.parametrize("type_name,literal,expected", VALUES, ids=[v[0] for v in VALUES])
def test_every_type_nullable_and_not(querier: Querier, type_name: str, literal: str,
                                     expected: object) -> None:
    rows = querier.rows(f'SELECT {literal} AS "v [{type_name}]", {literal} AS "n [{type_name}?]" '
                        f'UNION ALL SELECT {literal}, NULL')
    table = rows.to_arrow()
    meta = {b"vorn.type": type_name.encode()}
    assert table.schema == pa.schema([pa.field("v", arrow_type(type_name), False, meta),
                                      pa.field("n", arrow_type(type_name), True, meta)])
    assert table.schema.equals(pa.schema(rows.row_type), check_metadata=True)
    assert arrow_rows(table) == rows.to_list() == [(expected, expected), (expected, None)]
    assert [c.null_count for c in table.columns] == [0, 1]
    # Exactly the non-nullable columns come without a validity bitmap.
    [v_chunk], [n_chunk] = table.column("v").chunks, table.column("n").chunks
    assert v_chunk.buffers()[0] is None
    assert n_chunk.buffers()[0] is not None


# Types with a distinct layout each: bits, numbers, pairs, inline points, payloads.
MIXED = ["bool", "i16", "u64", "f32", "epoch", "tsrange", "i64range", "point", "text", "blob",
         "gpolygon"]


def test_nulls_in_every_position_of_a_row(querier: Querier) -> None:
    n = len(MIXED)

    def select(nulls: set) -> str:
        return "SELECT " + ", ".join(
            f'{"NULL" if j in nulls else literal_of(t)} AS "c{j} [{t}?]"' for j, t in enumerate(MIXED))

    # Row k has column k null; then a row of NULLs only and one without.
    patterns = [{k} for k in range(n)] + [set(range(n)), set()]
    rows = querier.rows(" UNION ALL ".join(select(p) for p in patterns))
    table = rows.to_arrow()
    assert arrow_rows(table) == rows.to_list()
    assert [c.null_count for c in table.columns] == [2] * n
    assert [f.nullable for f in table.schema] == [True] * n


def test_empty_results_keep_their_schema(querier: Querier) -> None:
    rows = querier.rows(f'SELECT 1 AS "a [i32]", {literal_of("text")} AS "t [text?]", '
                        f'{literal_of("u8range")} AS "r [u8range]" WHERE 0')
    for table in (rows.to_arrow(), pa.table(rows), pa.Table.from_batches([pa.record_batch(rows)])):
        assert table.num_rows == 0
        assert table.schema.types == [pa.int32(), pa.string(), pa.list_(pa.uint8(), 2)]
        assert table.schema.equals(pa.schema(rows.row_type), check_metadata=True)


def test_each_part_of_a_multi_part_result_is_its_own_table(querier: Querier) -> None:
    parts = querier.parts('SELECT 1 AS "a [i32]" UNION ALL SELECT 2; '
                          f'SELECT {literal_of("text")} AS "t [text?]" UNION ALL SELECT NULL; '
                          'SELECT 3 AS "b [u8]" WHERE 0')
    assert len(parts) == 3
    for part in parts:
        table = part.to_arrow()
        assert table.column_names == [name for name, _, _ in part.row_type.columns]
        assert arrow_rows(table) == part.to_list()


def mixed_rows(querier: Querier) -> Any:
    return querier.rows(" UNION ALL ".join(
        "SELECT " + ", ".join(f'{"NULL" if (i + j) % 3 == 0 else literal_of(t)} AS "c{j} [{t}?]"'
                              for j, t in enumerate(MIXED))
        for i in range(4)))


def test_consumers_of_the_capsules_agree(querier: Querier) -> None:
    rows = mixed_rows(querier)
    table = rows.to_arrow()
    assert pa.table(rows).equals(table, check_metadata=True)
    assert pa.Table.from_batches([pa.record_batch(rows)]).equals(table, check_metadata=True)
    reader = pa.RecordBatchReader.from_stream(rows)
    assert reader.read_all().equals(table, check_metadata=True)
    assert pa.schema(rows).equals(table.schema, check_metadata=True)


def test_polars(querier: Querier) -> None:
    pl = pytest.importorskip("polars")
    rows = mixed_rows(querier)
    frame = rows.to_polars()
    assert pl.DataFrame(rows).equals(frame)
    assert frame.columns == [f"c{j}" for j in range(len(MIXED))]
    assert frame.dtypes[:3] == [pl.Boolean, pl.Int16, pl.UInt64]
    assert frame.dtypes[5] == pl.Array(pl.Float64, 2)
    assert frame.dtypes[8:10] == [pl.String, pl.Binary]
    expected = [tuple(tuple(v) if isinstance(v, list) else v for v in row)
                for row in frame.rows()]
    assert expected == rows.to_list()


def test_duckdb_queries_a_result(querier: Querier) -> None:
    duckdb = pytest.importorskip("duckdb")
    rows = querier.rows('SELECT 1 AS "id [i64]", \'a\' AS "t [text?]" UNION ALL SELECT 2, NULL '
                        'UNION ALL SELECT 3, \'b\'')
    con = duckdb.connect()
    try:
        con.register("r", rows)
        assert con.sql("SELECT sum(id), count(t), string_agg(t, ',' ORDER BY id) FROM r"
                       ).fetchall() == [(6, 2, "a,b")]
        # The replacement scan of a Python variable works as well.
        assert con.sql("SELECT count(*) FROM rows WHERE t IS NULL").fetchall() == [(1,)]
    finally:
        con.close()


EXPORTS: List[Callable[[Any], object]] = [
    lambda rows: rows.to_arrow(),
    lambda rows: pa.table(rows),
    lambda rows: pa.record_batch(rows),
    lambda rows: rows.__arrow_c_stream__(),
    lambda rows: rows.__arrow_c_array__(),
]
EXPORT_IDS = ["to_arrow", "pa.table", "pa.record_batch", "stream", "array"]

FAULTY = ([(columns, sent) for columns, sent, _ in MALFORMED]
          + [('0 AS "raw [text]"', [text_row(b"fine"), text_row(payload)]) for payload, _ in BAD_UTF8]
          # The first failing row decides, though a column before it fails later.
          + [('0 AS "raw [text]", 0 AS "u [text]"',
              [cell("IIII", 16, 1, 17, 1) + b"a\xff", cell("IIII", 16, 50, 16, 0) + b"zz"])])


@pytest.mark.parametrize("export", EXPORTS, ids=EXPORT_IDS)
@pytest.mark.parametrize("columns,sent", FAULTY, ids=range(len(FAULTY)))
def test_faulty_rows_fail_as_to_list_does(querier: Querier, raw_rows: RawRows, columns: str,
                                          sent: list, export: Callable[[Any], object]) -> None:
    raw_rows.rows = sent
    rows = querier.rows(f"SELECT {columns}")
    with pytest.raises(RuntimeError) as listed:
        rows.to_list()
    with pytest.raises(RuntimeError) as exported:
        export(rows)
    assert exported.value.args == listed.value.args


def test_requested_schema_is_answered_with_the_rows_own(querier: Querier) -> None:
    rows = querier.rows('SELECT 1 AS "a [i32]", \'x\' AS "t [text]"')
    own = pa.schema(rows)
    assert pa.table(rows, schema=own).equals(rows.to_arrow(), check_metadata=True)
    # Another schema: pyarrow casts what it got.
    wider = pa.schema([("a", pa.int64()), ("t", pa.large_string())])
    assert pa.table(rows, schema=wider).to_pylist() == [{"a": 1, "t": "x"}]
    assert pa.table(rows, schema=wider).schema.types == [pa.int64(), pa.large_string()]
    capsule = own.__arrow_c_schema__()
    rows.__arrow_c_stream__(requested_schema=capsule)
    rows.__arrow_c_array__(capsule)
    with pytest.raises(TypeError, match="^argument 'requested_schema': expected an "
                                        "'arrow_schema' PyCapsule or None, not 'str'$"):
        rows.__arrow_c_stream__("a")
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        rows.__arrow_c_array__(None, None)
    with pytest.raises(TypeError, match=r"takes 0 positional arguments but 1 was given"):
        rows.__arrow_c_schema__(None)


def test_exports_outlive_their_rows(querier: Querier) -> None:
    rows = querier.rows('SELECT \'kept\' AS "t [text]", \'[1, 2]\' AS "r [i64range?]"')
    table = rows.to_arrow()
    stream = rows.__arrow_c_stream__()
    schema, array = rows.__arrow_c_array__()
    del rows
    gc.collect()
    assert table.to_pylist() == [{"t": "kept", "r": [1, 2]}]
    assert pa.RecordBatchReader._import_from_c_capsule(stream).read_all().equals(table)
    assert pa.RecordBatch._import_from_c_capsule(schema, array).to_pylist() == table.to_pylist()


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.unsanitized_only
def test_dropped_and_consumed_exports_free_their_memory(querier: Querier) -> None:
    # About 8 MB of columns per export; a leak of each would grow the process
    # by hundreds of megabytes.
    rows = querier.rows('WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n '
                        'WHERE i < 500000) SELECT i AS "a [i64]", i AS "b [i64?]" FROM n')
    rows.to_arrow()
    before = rss_bytes()
    for _ in range(20):
        rows.__arrow_c_stream__()  # dropped unconsumed
        rows.__arrow_c_array__()
        pa.table(rows)  # consumed, then dropped
    gc.collect()
    assert rss_bytes() - before < 64 * 2**20
