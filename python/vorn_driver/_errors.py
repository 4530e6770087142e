"""The exception classes of the Database API, and the one table that maps a
failed query's category and kind to them."""

from __future__ import annotations

import builtins
from typing import Dict, Optional, Tuple, Type


class Warning(builtins.Exception):  # noqa: A001 - the Database API's own name
    """Important warnings; this driver raises none."""


class Error(builtins.Exception):
    """Base of every error of the driver. A mapped query error keeps the
    native error's `category`, `kind`, `code` and `detail` (`None` on errors
    the driver raises itself) and the native error as `__cause__`."""

    category: Optional[str] = None
    kind: Optional[str] = None
    code: Optional[int] = None
    detail: Optional[str] = None


class InterfaceError(Error):
    """Misuse of the driver itself: a closed object, a bad connection option."""


class DatabaseError(Error):
    """An error reported by the server or the session."""


class DataError(DatabaseError):
    """A value out of range or an invalid argument."""


class OperationalError(DatabaseError):
    """The connection, the server or an external source failed; the query was
    cancelled or ran out of memory."""


class IntegrityError(DatabaseError):
    """A constraint failed; the protocol reports none, kept for the API."""


class InternalError(DatabaseError):
    """The server reported an internal error."""


class ProgrammingError(DatabaseError):
    """A query that does not compile, or parameters that do not fit it."""


class NotSupportedError(DatabaseError):
    """A method the server cannot support (transactions, procedures)."""


# (category, kind) -> class; a kind not listed falls back to (category, None).
_BY_KIND: Dict[Tuple[str, Optional[str]], Type[DatabaseError]] = {
    ("Client", "QueryTooLong"): ProgrammingError,
    ("Client", None): OperationalError,  # SessionEnded, RequestAborted
    ("Compile", None): ProgrammingError,
    ("Runtime", "InvalidArgs"): DataError,
    ("Runtime", "ResultOutOfRange"): DataError,
    ("Runtime", None): OperationalError,  # Canceled, MemQuotaExceeded, MemTempExceeded, InvalidGuid
    ("External", None): OperationalError,
    ("Internal", None): InternalError,
    ("Unknown", None): DatabaseError,
}


def error_class(category: str, kind: Optional[str]) -> Type[DatabaseError]:
    """The class a failed query of this category and kind raises."""
    found = _BY_KIND.get((category, kind)) or _BY_KIND.get((category, None))
    return found or DatabaseError


def mapped_error(native: RuntimeError) -> DatabaseError:
    """The Database API error for a failed query of the native module (raise
    it `from native`)."""
    category = getattr(native, "category", None)
    if category is None:  # a session failure without a server error
        return OperationalError(*native.args)
    error = error_class(category, native.kind)(*native.args)  # type: ignore[attr-defined]
    error.category = category
    error.kind = native.kind  # type: ignore[attr-defined]
    error.code = native.code  # type: ignore[attr-defined]
    error.detail = native.detail  # type: ignore[attr-defined]
    return error
