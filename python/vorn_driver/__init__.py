"""The Python Database API 2.0 (PEP 249) over the VORN driver, blocking and
for asyncio. Parameters use the `pyformat` style (`%s`, `%(name)s`) and are
sent as SQL literals."""

from __future__ import annotations

from ._async import AsyncConnection, AsyncCursor, connect_async
from ._connection import Connection, connect
from ._cursor import Cursor
from ._errors import (DatabaseError, DataError, Error, IntegrityError, InterfaceError, InternalError,
                      NotSupportedError, OperationalError, ProgrammingError, Warning)
from ._types import (BINARY, DATETIME, NUMBER, ROWID, STRING, Binary, Date, DateFromTicks, Time,
                     TimeFromTicks, Timestamp, TimestampFromTicks)

apilevel = "2.0"
threadsafety = 2  # threads share connections, not cursors
paramstyle = "pyformat"

__all__ = [
    "apilevel", "threadsafety", "paramstyle", "connect", "connect_async",
    "Connection", "Cursor", "AsyncConnection", "AsyncCursor",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
    "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError",
    "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID",
    "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary",
]
