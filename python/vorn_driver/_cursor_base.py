"""What the blocking and the asyncio cursor share: the current result and
the position in it, and every rule of fetching. A cursor keeps the native
`Rows` of its result and walks them; rows are converted only when fetched."""

from __future__ import annotations

import importlib
import itertools
import operator
from typing import TYPE_CHECKING, Any, Iterator, List, Optional, Tuple

import _vorn_driver_py as native

from ._connection_base import BaseConnection
from ._errors import InterfaceError, NotSupportedError, ProgrammingError
from ._types import Description, describe

if TYPE_CHECKING:
    import pandas
    import polars
    import pyarrow

Row = Tuple[Any, ...]


def require_module(module: str, extra: str, method: str) -> Any:
    """Imports an optional package, or says which extra brings it."""
    try:
        return importlib.import_module(module)
    except ModuleNotFoundError:
        raise ModuleNotFoundError(
            f"{method} needs {module}: install it, for example with pip install 'vorn-driver[{extra}]'",
            name=module) from None


def _row_count(value: Any, what: str, least: int) -> int:
    """A count of rows given as `what`, at least `least`."""
    if not isinstance(value, bool) and hasattr(type(value), "__index__"):
        count = operator.index(value)
        if count >= least:
            return count
    wanted = "a positive int" if least else "a non-negative int"
    raise ProgrammingError(f"{what} must be {wanted}, not {value!r}")


class BaseCursor:
    """The result state of a cursor; subclasses add how they wait."""

    def __init__(self, connection: BaseConnection) -> None:
        self._connection = connection
        self._closed = False
        self._parts: List[native.Rows] = []
        self._part = -1
        self._rows: Optional[native.Rows] = None  # the current part, when it has columns
        self._iter: Iterator[Row] = iter(())
        self._pos = 0
        self._description: Optional[Tuple[Description, ...]] = None
        self._arraysize = 1

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def arraysize(self) -> int:
        """The rows `fetchmany()` fetches by default; a positive int."""
        return self._arraysize

    @arraysize.setter
    def arraysize(self, value: int) -> None:
        self._arraysize = _row_count(value, "arraysize", 1)

    def _check_open(self) -> None:
        if self._closed:
            raise InterfaceError("the cursor is closed")
        if self._connection.closed:
            raise InterfaceError("the connection is closed")

    def _set_parts(self, parts: List[native.Rows]) -> None:
        self._parts = parts
        self._show_part(0)

    def _show_part(self, index: int) -> None:
        self._part = index
        rows = self._parts[index] if index < len(self._parts) else None
        self._rows = rows if rows is not None and len(rows.row_type) else None
        self._iter = iter(self._rows) if self._rows is not None else iter(())
        self._pos = 0
        self._description = None

    @property
    def description(self) -> Optional[Tuple[Description, ...]]:
        """One 7-tuple per column of the current result; `None` without one."""
        if self._rows is None:
            return None
        if self._description is None:
            self._description = describe(self._rows.row_type.columns)
        return self._description

    @property
    def rowcount(self) -> int:
        """Rows of the current result; -1 for a result without columns (the
        protocol does not report affected rows)."""
        return -1 if self._rows is None else len(self._rows)

    @property
    def rownumber(self) -> Optional[int]:
        """The index of the next row to fetch in the current result."""
        return None if self._rows is None else self._pos

    def setinputsizes(self, sizes: Any) -> None:
        """Accepted and ignored: parameters are sent as text."""

    def setoutputsize(self, size: Any, column: Optional[int] = None) -> None:
        """Accepted and ignored: results are read whole."""

    def callproc(self, procname: str, parameters: Any = None) -> Any:
        raise NotSupportedError("the server has no stored procedures")

    def _current(self) -> native.Rows:
        self._check_open()
        if self._rows is None:
            raise ProgrammingError("no result set: nothing executed yet, or the statement returned no rows")
        return self._rows

    def _fetchone(self) -> Optional[Row]:
        self._current()
        row = next(self._iter, None)
        if row is not None:
            self._pos += 1
        return row

    def _fetchmany(self, size: Optional[int]) -> List[Row]:
        self._current()
        count = self._arraysize if size is None else _row_count(size, "fetchmany(): size", 0)
        out = list(itertools.islice(self._iter, count))
        self._pos += len(out)
        return out

    def _fetchall(self) -> List[Row]:
        rows = self._current()
        if self._pos == 0:  # the whole result: one native conversion
            out = rows.to_list()
            self._iter = iter(())
        else:
            out = list(self._iter)
        self._pos = len(rows)
        return out

    def _take_rest(self) -> Tuple[native.Rows, int]:
        """The current rows and the index of the first one not yet fetched;
        they all count as fetched from now on."""
        rows = self._current()
        start = self._pos
        self._iter = iter(())
        self._pos = len(rows)
        return rows, start

    def _fetch_arrow_table(self) -> pyarrow.Table:
        require_module("pyarrow", "arrow", "fetch_arrow_table()")
        rows, start = self._take_rest()
        table = rows.to_arrow()
        return table.slice(start) if start else table

    def _fetch_record_batch(self) -> pyarrow.RecordBatchReader:
        pa = require_module("pyarrow", "arrow", "fetch_record_batch()")
        rows, start = self._take_rest()
        if start:
            return rows.to_arrow().slice(start).to_reader()
        return pa.RecordBatchReader.from_stream(rows)

    def _fetch_df(self, dtype_backend: Optional[str]) -> pandas.DataFrame:
        require_module("pandas", "pandas", "fetch_df()")
        rows, start = self._take_rest()
        # to_pandas() checks the value and words the error as pandas does.
        frame = rows.to_pandas(dtype_backend=dtype_backend)  # type: ignore[arg-type]
        return frame.iloc[start:].reset_index(drop=True) if start else frame

    def _fetch_polars(self) -> polars.DataFrame:
        require_module("polars", "polars", "fetch_polars()")
        rows, start = self._take_rest()
        frame = rows.to_polars()
        return frame.slice(start) if start else frame

    def _nextset(self) -> Optional[bool]:
        self._check_open()
        if self._part + 1 >= len(self._parts):
            return None
        self._show_part(self._part + 1)
        return True

    def _close(self) -> None:
        self._closed = True
        self._parts = []
        self._show_part(0)
