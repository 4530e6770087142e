"""The asyncio connection and cursor: the rules of the blocking ones, with
coroutines that await the native awaitables. Cancelling the task that awaits
an operation cancels the query on the server."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from types import TracebackType
from typing import TYPE_CHECKING, Any, List, Optional, Type, Union

import _vorn_driver_py as native

from ._connection_base import BaseConnection, refuse_unless_connected, start_session
from ._cursor_base import BaseCursor, Row
from ._dsn import connect_settings
from ._errors import mapped_error
from ._params import Parameters
from ._statements import statement, statements

if TYPE_CHECKING:
    import pandas
    import polars
    import pyarrow


class AsyncCursor(BaseCursor):
    """Runs operations from asyncio; one task uses it at a time."""

    def __init__(self, connection: AsyncConnection) -> None:
        super().__init__(connection)
        self.connection = connection

    async def execute(self, operation: str, parameters: Optional[Parameters] = None) -> AsyncCursor:
        self._set_parts([])
        self._check_open()
        text = statement(operation, parameters)
        try:
            parts = await self.connection._session.async_run_query(text)
        except RuntimeError as err:
            raise mapped_error(err) from err
        self._set_parts(parts)
        return self

    async def executemany(self, operation: str, seq_of_parameters: Iterable[Parameters]) -> None:
        self._set_parts([])
        self._check_open()
        texts = statements(operation, seq_of_parameters)
        session = self.connection._session
        submitted: List[tuple[native.ResultHandle, native.CancelHandle]] = []
        failure: Optional[RuntimeError] = None
        try:
            try:
                for text in texts:
                    submitted.append(await session.async_submit_query(text))
            except RuntimeError as err:
                failure = err
            for result, _ in submitted:
                try:
                    await result.async_get()
                except RuntimeError as err:
                    failure = failure or err
        except BaseException:
            # Cancelled: what was submitted is cancelled on the server too.
            for _, cancel in submitted:
                cancel.cancel()
            raise
        if failure is not None:
            raise mapped_error(failure) from failure

    async def fetchone(self) -> Optional[Row]:
        return self._fetchone()

    async def fetchmany(self, size: Optional[int] = None) -> List[Row]:
        return self._fetchmany(size)

    async def fetchall(self) -> List[Row]:
        return self._fetchall()

    async def fetch_arrow_table(self) -> pyarrow.Table:
        return self._fetch_arrow_table()

    async def fetch_record_batch(self) -> pyarrow.RecordBatchReader:
        return self._fetch_record_batch()

    async def fetch_df(self, dtype_backend: Optional[str] = None) -> pandas.DataFrame:
        return self._fetch_df(dtype_backend)

    async def fetch_polars(self) -> polars.DataFrame:
        return self._fetch_polars()

    async def nextset(self) -> Optional[bool]:
        return self._nextset()

    async def close(self) -> None:
        self._close()

    def __aiter__(self) -> AsyncCursor:
        return self

    async def __anext__(self) -> Row:
        row = self._fetchone()
        if row is None:
            raise StopAsyncIteration
        return row

    async def __aenter__(self) -> AsyncCursor:
        return self

    async def __aexit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                        tb: Optional[TracebackType]) -> None:
        await self.close()


class AsyncConnection(BaseConnection):
    """A connection over one session, for asyncio."""

    async def cursor(self) -> AsyncCursor:
        self._check_open()
        return AsyncCursor(self)

    async def close(self) -> None:
        if self._mark_closed():
            await self._session.async_stop()

    async def commit(self) -> None:
        self._commit()

    async def rollback(self) -> None:
        self._rollback()

    async def __aenter__(self) -> AsyncConnection:
        return self

    async def __aexit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                        tb: Optional[TracebackType]) -> None:
        await self.close()


async def connect_async(dsn: Optional[str] = None, *, hosts: Union[str, Sequence[str], None] = None,
                        org: Optional[str] = None, user: Optional[str] = None,
                        password: Optional[str] = None, **options: Any) -> AsyncConnection:
    """`connect()` for asyncio: awaits the session's connection."""
    settings = connect_settings(dsn, hosts, org, user, password, options)
    session = start_session(settings)
    refuse_unless_connected(session, await session.async_status())
    return AsyncConnection(session, settings)
