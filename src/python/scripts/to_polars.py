# ruff: noqa: INP001  # embedded into the extension module, not part of a package
from __future__ import annotations

from typing import TYPE_CHECKING

try:
	import polars as pl
except ModuleNotFoundError as e:
	raise ModuleNotFoundError(
		"Conversion to Polars DataFrame requires the optional 'polars' dependency. Install via the connector's [polars] or [all] extra: pip install \"vorn-driver[polars]\""
	) from e

if TYPE_CHECKING:
	from _vorn_driver_py import Rows


def to_pl_df(rs: Rows) -> pl.DataFrame:
	# The rows export themselves through the Arrow PyCapsule interface.
	return pl.DataFrame(rs)
