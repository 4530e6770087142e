# ruff: noqa: INP001  # embedded into the extension module, not part of a package
from __future__ import annotations

from typing import TYPE_CHECKING, Any

try:
	import numpy as np
except ModuleNotFoundError as e:
	raise ModuleNotFoundError(
		"Conversion to NumPy array requires the optional 'numpy' dependency. Install via the connector's [numpy], [convert] or [all] extra."
	) from e

if TYPE_CHECKING:
	import orlo_driver
	import orlo_local
	import vorn_driver

	Rows = vorn_driver.Rows | orlo_driver.Rows | orlo_local.Rows
	RowType = vorn_driver.RowType | orlo_driver.RowType | orlo_local.RowType

INT_NON_NULL = frozenset({"i8", "i16", "i32", "i64"})
INT_NULL = frozenset({"i8?", "i16?", "i32?", "i64?"})
UINT_NON_NULL = frozenset({"u8", "u16", "u32", "u64"})
UINT_NULL = frozenset({"u8?", "u16?", "u32?", "u64?"})
FLOAT_TYPES = frozenset({"f32", "f64", "f32?", "f64?"})
FLOAT_TIME_TYPES = frozenset({"ts", "tp", "ts?", "tp?"})
OBJECT_TYPES = frozenset(
	{
		"str",
		"str?",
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


def _strict_zip(*seqs: Any) -> list[tuple[Any, ...]]:
	if len({len(s) for s in seqs}) > 1:
		raise ValueError("sequences of unequal length")
	return list(zip(*seqs))


def simple_np_dtype(name: str) -> str:
	bits = name.removesuffix("?")[1:]
	if name == "bool":
		return "bool"
	if name == "bool?":
		return "object"
	if name in INT_NON_NULL:
		return "int" + bits
	if name in INT_NULL:
		return "object"
	if name in UINT_NON_NULL:
		return "uint" + bits
	if name in UINT_NULL:
		return "object"
	if name in FLOAT_TYPES:
		return "float" + bits
	if name in FLOAT_TIME_TYPES:
		return "float64"
	if name == "epoch":
		return "uint32"
	if name == "epoch?":
		return "object"
	if name in OBJECT_TYPES:
		return "object"
	return "object"


def to_np_dtype(name: str) -> str | tuple[str, int]:
	if name.endswith(("range", "change")):
		return (simple_np_dtype(name.removesuffix("range").removesuffix("change")), 2)
	if name.endswith(("range?", "change?")):
		return "object"
	return simple_np_dtype(name)


def np_record_dtype(row_type: RowType) -> list[tuple[str, str | tuple[str, int]]]:
	return [(name, to_np_dtype(type_name)) for name, type_name, _nullable in row_type.columns]


def np_val_conv(name: str) -> Any:
	if not name.endswith("?"):
		return None
	dtype = to_np_dtype(name)
	non_null = to_np_dtype(name[:-1])
	if dtype != "object" or non_null == "object":
		return None
	if isinstance(non_null, tuple):
		elem = np.dtype(non_null[0])
		return lambda v: None if v is None else np.array(v, dtype=elem)
	scalar = np.dtype(non_null).type
	return lambda v: None if v is None else scalar(v)


def is_fixed_size(dtype: str | tuple[str, int]) -> bool:
	if isinstance(dtype, tuple):
		dtype = dtype[0]
	return dtype == "bool" or dtype.startswith(("int", "uint", "float"))


NULL_ADVICE = 'use to_pandas(dtype_backend="numpy_nullable"), to_numpy(masked=True) or to_arrow()'


def dtype_text(dtype: Any) -> str:
	dtype = np.dtype(dtype)
	return dtype.name if dtype.shape == () else f"({dtype.base.name}, {dtype.shape[0]})"


def refuse_nulls(rs: Rows, record: list[tuple[str, Any]]) -> None:
	"""TypeError for the first nullable column holding a NULL that its field
	cannot hold: None would fail deep inside NumPy, or become False."""
	columns = rs.row_type.columns
	# Floats (pairs of them too) take NULL as NaN and objects as None.
	chosen = [i for i, (_name, dtype) in enumerate(record) if columns[i][2] and np.dtype(dtype).base.kind in "biu"]
	if not chosen or len(rs) == 0:
		return
	_cells, nulls = rs.masked_columns(chosen)
	held = np.frombuffer(nulls, dtype=np.bool_).reshape(len(rs), len(chosen)).any(axis=0)
	for k in np.flatnonzero(held)[:1]:
		name, type_name, _nullable = columns[chosen[k]]
		raise TypeError(
			f"column {name!r} ({type_name}?) holds NULL values, which a NumPy "
			f"{dtype_text(record[chosen[k]][1])} field cannot hold; {NULL_ADVICE}"
		)


def cell_format(dtype: Any) -> Any:
	"""The NumPy format of a field's packed cells; bool cells are bytes that
	count as True when not 0."""
	return "u1" if dtype == "bool" else np.dtype(dtype).newbyteorder("<")


def to_masked_arr(rs: Rows, record: list[tuple[str, Any]]) -> Any:
	"""The array of to_np_arr with NULLs masked and zero."""
	data, mask = masked_fields(rs, record)
	# keep_mask=False: the mask as it is, not or-ed into a new one field by field.
	return np.ma.MaskedArray(data, mask=mask, keep_mask=False)


def masked_fields(rs: Rows, record: list[tuple[str, Any]]) -> tuple[Any, Any]:
	"""Data and mask: fixed-size fields from packed cells and null bytes, the
	others from Python values."""
	columns = rs.row_type.columns
	count = len(rs)
	dtype = np.dtype(record)
	fixed = [i for i, (_name, dt) in enumerate(record) if is_fixed_size(dt)]
	if len(fixed) == len(record) and all(np.dtype(dt).shape == () for _name, dt in record):
		# Scalars only: the packed cells are the array as to_np_arr reads it,
		# and the null bytes its mask, one bool per field.
		cells_bytes, nulls_bytes = rs.masked_columns(fixed)
		data = np.frombuffer(cells_bytes, dtype=dtype.newbyteorder("<"), count=count)
		return data, np.frombuffer(nulls_bytes, dtype=np.ma.make_mask_descr(dtype), count=count)
	data = np.zeros(count, dtype=dtype)
	mask = np.zeros(count, dtype=np.ma.make_mask_descr(dtype))
	if fixed:
		cells_bytes, nulls_bytes = rs.masked_columns(fixed)
		cells = np.frombuffer(
			cells_bytes, dtype=np.dtype([(f"c{i}", cell_format(record[i][1])) for i in fixed]), count=count
		)
		nulls = np.frombuffer(nulls_bytes, dtype=np.bool_).reshape(count, len(fixed))
		for k, i in enumerate(fixed):
			name, dt = record[i]
			values = cells[f"c{i}"]
			data[name] = values != 0 if dt == "bool" else values
			if columns[i][2]:
				# A pair's two cells share its column's bit.
				mask[name] = nulls[:, k].reshape((count,) + (1,) * len(np.dtype(dt).shape))
	objects = [i for i in range(len(record)) if i not in fixed]
	for i, values in zip(objects, rs.column_values(objects) if objects else []):
		name, _type_name, nullable = columns[i]
		data[name] = np.fromiter(values, dtype=object, count=count)
		if nullable:
			mask[name] = np.fromiter((v is None for v in values), dtype=np.bool_, count=count)
	return data, mask


def to_np_arr(rs: Rows, masked: bool = False) -> Any:
	row_type = rs.row_type
	record = np_record_dtype(row_type)
	if not row_type.any_nullable() and all(is_fixed_size(dt) for _name, dt in record):
		data = np.frombuffer(rs.to_bytes(), dtype=np.dtype(record).newbyteorder("<"), count=len(rs))
		if not masked:
			return data
		# Nothing can be NULL: today's array under a mask of zeros, which
		# costs no pass over the cells.
		mask = np.zeros(len(rs), dtype=np.ma.make_mask_descr(data.dtype))
		return np.ma.MaskedArray(data, mask=mask, keep_mask=False)
	if masked:
		return to_masked_arr(rs, record)
	convs = [np_val_conv(type_name) for _name, type_name, _nullable in row_type.columns]
	rows: list[Any] = rs.to_list()
	refuse_nulls(rs, record)
	if any(conv is not None for conv in convs):
		rows = [
			tuple(v if conv is None else conv(v) for v, conv in _strict_zip(row, convs))
			for row in rows
		]
	return np.array(rows, dtype=record)
