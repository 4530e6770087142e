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


def _strict_zip(*seqs: Any) -> list[tuple[Any, ...]]:
	if len({len(s) for s in seqs}) > 1:
		raise ValueError("sequences of unequal length")
	return list(zip(*seqs))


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


def to_pd_df(rs: Rows) -> Any:
	df = pd.DataFrame()
	columns = rs.row_type.columns
	rows = rs.to_list()
	if rows:
		values_by_column: list[Any] = _strict_zip(*rows)
	else:
		values_by_column = [() for _ in columns]
	for (name, type_name, _nullable), values in _strict_zip(columns, values_by_column):
		conv = pd_val_conv(type_name)
		if conv is not None:
			values = [conv(v) for v in values]
		df[name] = pd.Series(values, dtype=to_pd_dtype(type_name))
	return df
