"""The blocking connection and `connect()`."""

from __future__ import annotations

from collections.abc import Sequence
from types import TracebackType
from typing import Any, Optional, Type, Union

from ._connection_base import BaseConnection, refuse_unless_connected, start_session
from ._cursor import Cursor
from ._dsn import connect_settings


class Connection(BaseConnection):
    """A connection over one session. Threads may share it (the session
    multiplexes their queries); each thread uses its own cursors."""

    def cursor(self) -> Cursor:
        self._check_open()
        return Cursor(self)

    def close(self) -> None:
        """Stops the session; later calls raise `InterfaceError`."""
        if self._mark_closed():
            self._session.stop()

    def commit(self) -> None:
        """Accepted: every statement has already taken effect."""
        self._commit()

    def rollback(self) -> None:
        """Raises `NotSupportedError`: there are no transactions to undo."""
        self._rollback()

    def __enter__(self) -> Connection:
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.close()


def connect(dsn: Optional[str] = None, *, hosts: Union[str, Sequence[str], None] = None,
            org: Optional[str] = None, user: Optional[str] = None, password: Optional[str] = None,
            **options: Any) -> Connection:
    """Opens a connection: `vorn://ORG:USER:PASSWORD@host:port,host2:port/?option=value`
    and/or keywords, which win over the DSN. Options are the `SessionConfig`
    settings by name (`connect_timeout=2`, ...). Waits until the session is
    connected; raises `OperationalError` when it gives up."""
    settings = connect_settings(dsn, hosts, org, user, password, options)
    session = start_session(settings)
    refuse_unless_connected(session, session.status())
    return Connection(session, settings)
