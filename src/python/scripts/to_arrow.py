# ruff: noqa: INP001  # embedded into the extension module, not part of a package
from __future__ import annotations

from typing import TYPE_CHECKING

try:
	import pyarrow as pa
except ModuleNotFoundError as e:
	raise ModuleNotFoundError(
		"Conversion to PyArrow Table requires the optional 'pyarrow' dependency. Install via the connector's [arrow] or [all] extra: pip install \"vorn-driver[arrow]\""
	) from e

if TYPE_CHECKING:
	from _vorn_driver_py import Rows


def to_pa_table(rs: Rows) -> pa.Table:
	# The rows export themselves through the Arrow PyCapsule interface.
	return pa.table(rs)
