# ruff: noqa: INP001  # embedded into the extension module, not part of a package
from __future__ import annotations

from typing import TYPE_CHECKING, Any

try:
	import pandas as pd
except ModuleNotFoundError as e:
	raise ModuleNotFoundError(
		"Conversion to Pandas DataFrame requires the optional 'pandas' dependency. Install via the connector's [pandas], [convert] or [all] extra."
	) from e

if TYPE_CHECKING:
	import orlo_driver
	import orlo_local
	import vorn_driver

	Rows = vorn_driver.Rows | orlo_driver.Rows | orlo_local.Rows

INT_NON_NULL = frozenset({"i8", "i16", "i32", "i64"})
INT_NULL = frozenset({"i8?", "i16?", "i32?", "i64?"})
UINT_NON_NULL = frozenset({"u8", "u16", "u32", "u64"})
UINT_NULL = frozenset({"u8?", "u16?", "u32?", "u64?"})
FLOAT_TYPES = frozenset({"f32", "f64", "f32?", "f64?"})
FLOAT_TIME_TYPES = frozenset({"ts", "tp", "ts?", "tp?"})
OBJECT_TYPES = frozenset(
	{
		"bstr",
		"bstr?",
		"point",
		"point?",
		"line",
		"line?",
		"polygon",
		"polygon?",
		"mpoint",
		"mpoint?",
		"mline",
		"mline?",
		"mpolygon",
		"mpolygon?",
		"gpoint",
		"gpoint?",
		"gline",
		"gline?",
		"gpolygon",
		"gpolygon?",
		"gmpoint",
		"gmpoint?",
		"gmline",
		"gmline?",
		"gmpolygon",
		"gmpolygon?",
	}
)

PAIR_SUFFIXES = ("range", "range?", "change", "change?")

# Scalars of fixed size whose non-nullable columns pandas can take as one NumPy
# array over packed bytes: the NumPy format of their cells. Bool cells are bytes
# that count as True when not 0.
PACKED_FORMATS = {
	"bool": "u1",
	"i8": "i1",
	"i16": "<i2",
	"i32": "<i4",
	"i64": "<i8",
	"u8": "u1",
	"u16": "<u2",
	"u32": "<u4",
	"u64": "<u8",
	"f32": "<f4",
	"f64": "<f8",
	"epoch": "<u4",
	"ts": "<f8",
	"tp": "<f8",
}


def simple_pd_dtype(name: str) -> str:
	bits = name.removesuffix("?")[1:]
	if name == "bool":
		return "bool"
	if name == "bool?":
		return "boolean"
	if name in INT_NON_NULL:
		return "int" + bits
	if name in INT_NULL:
		return "Int" + bits
	if name in UINT_NON_NULL:
		return "uint" + bits
	if name in UINT_NULL:
		return "UInt" + bits
	if name in FLOAT_TYPES:
		return "float" + bits
	if name in FLOAT_TIME_TYPES:
		return "float64"
	if name == "epoch":
		return "uint32"
	if name == "epoch?":
		return "UInt32"
	if name in ("str", "str?"):
		return "string"
	if name in OBJECT_TYPES:
		return "object"
	return "object"


def to_pd_dtype(name: str) -> str:
	if name.endswith(PAIR_SUFFIXES):
		return "object"
	return simple_pd_dtype(name)


def pd_val_conv(name: str) -> Any:
	if not name.endswith(PAIR_SUFFIXES):
		return None
	dtype = simple_pd_dtype(name.removesuffix("?").removesuffix("range").removesuffix("change"))
	if dtype == "object":
		return None
	scalar = pd.api.types.pandas_dtype(dtype).type
	return lambda v: None if v is None else (scalar(v[0]), scalar(v[1]))


def packed_columns(rs: Rows, columns: list[tuple[str, str, bool]]) -> dict[int, Any]:
	"""Column index -> NumPy array, for the non-nullable fixed-size scalar columns."""
	chosen = [i for i, (_, type_name, nullable) in enumerate(columns) if not nullable and type_name in PACKED_FORMATS]
	if not chosen:
		return {}
	import numpy as np

	record = np.dtype([(f"c{i}", PACKED_FORMATS[columns[i][1]]) for i in chosen])
	records = np.frombuffer(rs.packed_columns(chosen), dtype=record, count=len(rs))
	arrays = {}
	for i in chosen:
		values = records[f"c{i}"]
		arrays[i] = values != 0 if columns[i][1] == "bool" else values
	return arrays


def packed_frame(rs: Rows, columns: list[tuple[str, str, bool]]) -> Any:
	"""The whole DataFrame from one structured array, when every column can take
	the packed route and their names can be its field names; else None."""
	names = [name for name, _, _ in columns]
	if not columns or len(set(names)) != len(names) or "" in names:
		return None
	if any(nullable or type_name not in PACKED_FORMATS or type_name == "bool" for _, type_name, nullable in columns):
		return None
	import numpy as np

	record = np.dtype([(name, PACKED_FORMATS[type_name]) for name, type_name, _ in columns])
	return pd.DataFrame(np.frombuffer(rs.packed_columns(range(len(columns))), dtype=record, count=len(rs)))


NULL_ADVICE = 'use to_pandas(dtype_backend="numpy_nullable"), to_numpy(masked=True) or to_arrow()'

DTYPE_BACKENDS = ("numpy_nullable", "pyarrow")


def null_rows(rs: Rows, chosen: list[int]) -> tuple[Any, Any]:
	"""The packed cells of fixed-size columns (a NULL as 0) and the (rows,
	columns) array of their NULLs."""
	import numpy as np

	columns = rs.row_type.columns
	cells_bytes, nulls_bytes = rs.masked_columns(chosen)
	record = np.dtype([(f"c{i}", PACKED_FORMATS[columns[i][1]]) for i in chosen])
	cells = np.frombuffer(cells_bytes, dtype=record, count=len(rs))
	return cells, np.frombuffer(nulls_bytes, dtype=np.bool_).reshape(len(rs), len(chosen))


def refuse_nulls(rs: Rows) -> None:
	"""TypeError for the first nullable column holding a NULL that its NumPy
	dtype cannot hold: None would fail deep inside pandas, or become False."""
	columns = rs.row_type.columns
	# Floats take NULL as NaN.
	chosen = [
		i
		for i, (_, type_name, nullable) in enumerate(columns)
		if nullable and type_name in PACKED_FORMATS and pd.api.types.pandas_dtype(to_pd_dtype(type_name)).kind in "biu"
	]
	if not chosen or len(rs) == 0:
		return
	_cells, nulls = null_rows(rs, chosen)
	for k, held in enumerate(nulls.any(axis=0)):
		if held:
			name, type_name, _nullable = columns[chosen[k]]
			raise TypeError(
				f"column {name!r} ({type_name}?) holds NULL values, which a NumPy "
				f"{to_pd_dtype(type_name)} field cannot hold; {NULL_ADVICE}"
			)


def nullable_frame(rs: Rows) -> Any:
	"""pandas' nullable dtypes, pd.NA for NULL: fixed-size scalars (boolean,
	Int8 ... UInt64, Float32, Float64) from packed cells and null bytes, texts
	as strings, the rest as in to_pd_df."""
	import numpy as np

	columns = rs.row_type.columns
	fixed = [i for i, (_, type_name, _nullable) in enumerate(columns) if type_name in PACKED_FORMATS]
	objects = [i for i in range(len(columns)) if i not in fixed]
	arrays: dict[int, Any] = dict(zip(objects, rs.column_values(objects))) if objects else {}
	if fixed:
		cells, nulls = null_rows(rs, fixed)
		for k, i in enumerate(fixed):
			type_name = columns[i][1]
			values = cells[f"c{i}"]
			mask = nulls[:, k]
			if type_name == "bool":
				arrays[i] = pd.arrays.BooleanArray(values != 0, mask)
			elif values.dtype.kind == "f":
				arrays[i] = pd.arrays.FloatingArray(values, mask)
			else:
				arrays[i] = pd.arrays.IntegerArray(values, mask)
	frame = {}
	for i, (name, type_name, _nullable) in enumerate(columns):
		if i in fixed:
			frame[name] = pd.Series(arrays[i], copy=False)
		elif type_name == "text":
			frame[name] = pd.Series(arrays[i], dtype="string")
		else:
			frame[name] = object_series(arrays[i], type_name)
	return pd.DataFrame(frame, copy=False)


def arrow_frame(rs: Rows) -> Any:
	"""pd.ArrowDtype columns over the Arrow export of the rows, no copy."""
	import pyarrow as pa

	table = pa.table(rs)
	frame = {
		name: pd.Series(pd.arrays.ArrowExtensionArray(table.column(i)), copy=False)
		for i, name in enumerate(table.column_names)
	}
	return pd.DataFrame(frame, copy=False)


def object_series(values: list[Any], type_name: str) -> Any:
	conv = pd_val_conv(type_name)
	if conv is not None:
		values = [conv(v) for v in values]
	return pd.Series(values, dtype=to_pd_dtype(type_name))


def to_pd_df(rs: Rows, dtype_backend: str | None = None) -> Any:
	if dtype_backend is not None and dtype_backend not in DTYPE_BACKENDS:
		raise ValueError(
			f"dtype_backend {dtype_backend} is invalid, only 'numpy_nullable' and 'pyarrow' are allowed."
		)
	if dtype_backend == "numpy_nullable":
		return nullable_frame(rs)
	if dtype_backend == "pyarrow":
		return arrow_frame(rs)
	columns = rs.row_type.columns
	df = packed_frame(rs, columns)
	if df is not None:
		return df
	df = pd.DataFrame()
	# Python objects only for the columns that need them; they go first so that
	# a malformed result fails as to_list() fails.
	objects = [i for i, (_, type_name, nullable) in enumerate(columns) if nullable or type_name not in PACKED_FORMATS]
	values_by_column = dict(zip(objects, rs.column_values(objects))) if objects else {}
	refuse_nulls(rs)
	packed = packed_columns(rs, columns)
	for i, (name, type_name, _nullable) in enumerate(columns):
		if i in packed:
			df[name] = pd.Series(packed[i], dtype=to_pd_dtype(type_name))
			continue
		df[name] = object_series(values_by_column[i], type_name)
	return df
