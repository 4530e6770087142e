"""What the blocking and the asyncio connection share: the session, the
closed state, the exception classes as attributes, and the check that a new
session connected."""

from __future__ import annotations

import _vorn_driver_py as native

from . import _errors
from ._dsn import ConnectSettings
from ._errors import InterfaceError, NotSupportedError, OperationalError


def start_session(settings: ConnectSettings) -> native.SessionHandle:
    """Builds the session; it connects in the background."""
    config = settings.session_config()
    try:
        return config.build()
    except ConnectionError as err:
        raise OperationalError(f"cannot start a session: {err}") from None


def refuse_unless_connected(session: native.SessionHandle, status: native.SessionStatus) -> None:
    """Stops a session that gave up connecting and says why."""
    if status is not native.SessionStatus.Connected:
        session.stop()
        raise OperationalError(f"cannot connect: {status}")


class BaseConnection:
    """One session; closing it stops the session."""

    Warning = _errors.Warning
    Error = _errors.Error
    InterfaceError = _errors.InterfaceError
    DatabaseError = _errors.DatabaseError
    DataError = _errors.DataError
    OperationalError = _errors.OperationalError
    IntegrityError = _errors.IntegrityError
    InternalError = _errors.InternalError
    ProgrammingError = _errors.ProgrammingError
    NotSupportedError = _errors.NotSupportedError

    def __init__(self, session: native.SessionHandle, settings: ConnectSettings) -> None:
        self._session = session
        self._settings = settings
        self._closed = False

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def autocommit(self) -> bool:
        """Always true: every statement takes effect on its own."""
        return True

    @property
    def session(self) -> native.SessionHandle:
        """The native session, for what the Database API does not cover."""
        self._check_open()
        return self._session

    def _check_open(self) -> None:
        if self._closed:
            raise InterfaceError("the connection is closed")

    def _commit(self) -> None:
        self._check_open()

    def _rollback(self) -> None:
        self._check_open()
        raise NotSupportedError("the server has no transactions to roll back; every statement commits")

    def _mark_closed(self) -> bool:
        """Marks the connection closed; true the first time."""
        first = not self._closed
        self._closed = True
        return first

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        s = self._settings
        return (f"<{type(self).__module__.split('.')[0]}.{type(self).__name__} {state}"
                f" hosts={','.join(s.hosts)} org={s.org!r} user={s.user!r}>")
