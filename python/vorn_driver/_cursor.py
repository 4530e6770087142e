"""The blocking cursor."""

from __future__ import annotations

from collections.abc import Iterable
from types import TracebackType
from typing import TYPE_CHECKING, Any, List, Optional, Type

import _vorn_driver_py as native

from ._cursor_base import BaseCursor, Row
from ._errors import mapped_error
from ._params import Parameters
from ._statements import statement, statements

if TYPE_CHECKING:
    import pandas
    import polars
    import pyarrow

    from ._connection import Connection


class Cursor(BaseCursor):
    """Runs operations on its connection's session and fetches their results.
    A cursor belongs to one thread at a time; `cancel()` may come from any."""

    def __init__(self, connection: Connection) -> None:
        super().__init__(connection)
        self.connection = connection
        self._running: List[native.CancelHandle] = []

    def execute(self, operation: str, parameters: Optional[Parameters] = None) -> Cursor:
        """Runs the operation; with parameters, its placeholders are replaced
        by their SQL literals. A text of several statements gives several
        results (`nextset()`); if any of them failed, this raises it."""
        self._set_parts([])
        self._check_open()
        text = statement(operation, parameters)
        try:
            result, cancel = self.connection._session.submit_query(text)
            self._running = [cancel]
            parts = result.get()
        except RuntimeError as err:
            raise mapped_error(err) from err
        finally:
            self._running = []
        self._set_parts(parts)
        return self

    def executemany(self, operation: str, seq_of_parameters: Iterable[Parameters]) -> None:
        """Runs the operation once per set of parameters, all submitted at once
        on the multiplexed session; the first failure is raised once every
        answer is in; a statement that cannot be sent is refused before any
        is. Leaves no result to fetch."""
        self._set_parts([])
        self._check_open()
        texts = statements(operation, seq_of_parameters)
        session = self.connection._session
        results: List[native.ResultHandle] = []
        failure: Optional[RuntimeError] = None
        try:
            for text in texts:
                result, cancel = session.submit_query(text)
                results.append(result)
                self._running.append(cancel)
        except RuntimeError as err:
            failure = err
        try:
            for result in results:
                try:
                    result.get()
                except RuntimeError as err:
                    failure = failure or err
        finally:
            self._running = []
        if failure is not None:
            raise mapped_error(failure) from failure

    def cancel(self) -> None:
        """Asks the server to cancel what this cursor runs now (from another
        thread); the waiting `execute` then raises `OperationalError`."""
        for handle in tuple(self._running):
            handle.cancel()

    def fetchone(self) -> Optional[Row]:
        return self._fetchone()

    def fetchmany(self, size: Optional[int] = None) -> List[Row]:
        """Up to `size` rows (`arraysize` by default)."""
        return self._fetchmany(size)

    def fetchall(self) -> List[Row]:
        return self._fetchall()

    def fetch_arrow_table(self) -> pyarrow.Table:
        """The rows not yet fetched as a pyarrow Table (needs pyarrow)."""
        return self._fetch_arrow_table()

    def fetch_record_batch(self) -> pyarrow.RecordBatchReader:
        """The rows not yet fetched as a pyarrow RecordBatchReader over the
        result's Arrow stream (needs pyarrow)."""
        return self._fetch_record_batch()

    def fetch_df(self, dtype_backend: Optional[str] = None) -> pandas.DataFrame:
        """The rows not yet fetched as a pandas DataFrame (needs pandas)."""
        return self._fetch_df(dtype_backend)

    def fetch_polars(self) -> polars.DataFrame:
        """The rows not yet fetched as a Polars DataFrame (needs polars)."""
        return self._fetch_polars()

    def nextset(self) -> Optional[bool]:
        """Moves to the next result of the operation; `None` when there is none."""
        return self._nextset()

    def close(self) -> None:
        self._close()

    def __iter__(self) -> Cursor:
        return self

    def __next__(self) -> Row:
        row = self._fetchone()
        if row is None:
            raise StopIteration
        return row

    def __enter__(self) -> Cursor:
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.close()
