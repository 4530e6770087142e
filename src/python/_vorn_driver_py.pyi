"""Dalvent Kestrun VORN connector"""

from collections.abc import Coroutine, Sequence
from typing import Any, ClassVar, Final, Literal, Protocol, final

# The optional extras: only the to_...() conversions import them at run time.
import numpy.typing
import pandas
import polars
import pyarrow

__version__: Final[str]

LOG_DEBUG: Final = 2
LOG_ERR: Final = 0
LOG_INFO: Final = 1
LOG_TRACE: Final = 3

def set_log_level(verbosity: int) -> None:
    """Sets the log level for the module"""

# A failed query (run_query, ResultHandle.get/try_get and every async_ form)
# raises RuntimeError whose only argument is the error's display text, with
# these attributes set on it (a type-checking aid only: it is a RuntimeError
# at run time, e.g. `typing.cast(_QueryError, err).kind`).
class _QueryError(Protocol):
    category: Literal["Client", "Compile", "Runtime", "External", "Internal", "Unknown"]
    kind: str | None  # "PlannerError", "MemQuotaExceeded", ...; None for Unknown
    code: int  # the server code; signed for Unknown
    detail: str | None  # the server's text, for the kinds that carry one

@final
class SessionConfig:
    """A configuration object to create new VORN client sessions"""

    def __new__(cls) -> SessionConfig: ...
    def host(self, hostname: str) -> SessionConfig:
        """Add an VORN host address (with its port)"""

    def hosts(self, hostnames: Sequence[str]) -> SessionConfig:
        """Add a list of VORN host addresses (with their ports)"""

    def user(self, organization: str, username: str, password: str) -> SessionConfig:
        """Specify arguments for basic client authentication"""

    def connect_max_retry_count(self, retry_count: int) -> SessionConfig:
        """How many times should the client try to connect to each server (-1 means no limit)"""

    def connect_timeout(self, timeout_secs: float) -> SessionConfig:
        """Timeout for one connection attempt to a single server"""

    def connect_backoff_base_duration(self, base_secs: float) -> SessionConfig:
        """Base duration of backoff after each failed round of connection attempts"""

    def connect_backoff_factor(self, factor: float) -> SessionConfig:
        """Backoff growth factor, for increasing backoff after each failed round of connection attempts"""

    def connect_backoff_max_duration(self, base_secs: float) -> SessionConfig:
        """Maximum duration of backoff after each failed round of connection attempts"""

    def keepalive_timeout(self, timeout_secs: float) -> SessionConfig:
        """If the client does not receive any response from the server in this time, initiate reconnect"""

    def ping_interval(self, interval_secs: float) -> SessionConfig:
        """How often should the client try to send pings to the server"""

    def randomize_host_order(self, randomize_host_order: bool) -> SessionConfig:
        """Whether to change host order in each round of reconnection attempts"""

    def build(self) -> SessionHandle:
        """Starts the session after setting all desired options, returns a SessionHandle"""

@final
class SessionHandle:
    """Handle through which users can interact with the VORN client session"""

    def status(self) -> SessionStatus:
        """Returns the VORN client session status as a SessionStatus enum"""

    def async_status(self) -> Coroutine[Any, Any, SessionStatus]:
        """Returns the VORN client session status asynchronously as a SessionStatus enum"""

    def stop(self) -> None:
        """Stops the VORN client session"""

    def async_stop(self) -> Coroutine[Any, Any, None]:
        """Stops the VORN client session asynchronously"""

    def restart(self) -> None:
        """Restarts the VORN client session (but only if stopped or failed, otherwise does nothing)"""

    def async_restart(self) -> Coroutine[Any, Any, None]:
        """Restarts the VORN client session asynchronously (but only if stopped or failed, otherwise does nothing)"""

    def run_query(self, query: str) -> list[Rows]:
        """Sends a query to the server and waits for the result. Returns a list of results as Rows objects"""

    def async_run_query(self, query: str) -> Coroutine[Any, Any, list[Rows]]:
        """Sends a query to the server and awaits the result asynchronously. Returns a list of results as Rows objects."""

    def submit_query(self, query: str) -> tuple[ResultHandle, CancelHandle]:
        """Submits a query for execution"""

    def async_submit_query(self, query: str) -> Coroutine[Any, Any, tuple[ResultHandle, CancelHandle]]:
        """Submits a query for execution asynchronously"""

    def __bool__(self) -> bool: ...

@final
class ResultHandle:
    """Handle through which users can obtain results from submitted VORN queries"""

    def get(self) -> list[Rows]:
        """Waits for the result to be ready and returns it"""

    def try_get(self) -> list[Rows] | None:
        """If the result is ready, returns it, otherwise returns None"""

    def async_get(self) -> Coroutine[Any, Any, list[Rows]]:
        """Asynchronously waits for the result to be ready and returns it"""

@final
class CancelHandle:
    """Handle through which users can cancel submitted VORN queries"""

    def cancel(self) -> None:
        """Tries to cancel a submitted query. If the query is already done, does nothing."""

    def async_cancel(self) -> Coroutine[Any, Any, None]:
        """Asynchronously tries to cancel a submitted query. If the query is already done, does nothing."""

@final
class SessionStatus:
    """VORN client session status"""

    Connected: ClassVar[SessionStatus]
    AuthenticationFailed: ClassVar[SessionStatus]
    NoReachableHosts: ClassVar[SessionStatus]
    Stopped: ClassVar[SessionStatus]

    # Equality without a hash: statuses cannot be set members or dict keys.
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __int__(self) -> int: ...
    def __bool__(self) -> bool: ...

@final
class RowIter:
    """Python iterator over Rows"""

    def __iter__(self) -> RowIter: ...
    def __next__(self) -> tuple[Any, ...]: ...

@final
class Rows:
    """VORN query result rows"""

    def __len__(self) -> int: ...
    def __iter__(self) -> RowIter: ...
    @property
    def row_type(self) -> RowType:
        """Row type of rows"""

    def to_list(self) -> list[tuple[Any, ...]]:
        """Converts rows to a Python list of lists of appropriate Python data types"""

    def to_bytes(self) -> bytes:
        """Converts rows to Python bytes (little-endian) if all data types are non-nullable and of fixed size"""

    def packed_columns(self, columns: Sequence[int]) -> bytes:
        """Packs the cells of the given columns (indices) row after row, little-endian and without padding; each must be non-nullable and of fixed size"""

    def masked_columns(self, columns: Sequence[int]) -> tuple[bytearray, bytearray]:
        """Packs the cells of the given columns (indices) as packed_columns does, nullable ones too, a NULL as zero bytes; returns (cells, nulls), nulls holding one byte per row and column, 1 for NULL"""

    def column_values(self, columns: Sequence[int]) -> list[list[Any]]:
        """Converts the cells of the given columns (indices) to lists of Python values, one list per column, as to_list converts them"""

    # A NULL in a column whose NumPy type cannot hold it (integers, bool, epoch,
    # pairs of them) raises TypeError with the default arguments; masked=True
    # gives a numpy.ma.MaskedArray whose mask marks the NULLs (their data zero).
    def to_numpy(self, masked: bool = False) -> numpy.typing.NDArray[Any]:
        """Converts rows to a NumPy array of appropriate NumPy data types (requires numpy)"""

    # dtype_backend as pandas takes it: None (NumPy types, as above),
    # "numpy_nullable" (pandas' nullable types) or "pyarrow" (pd.ArrowDtype);
    # both of those give pd.NA for NULL.
    def to_pandas(self, dtype_backend: Literal["numpy_nullable", "pyarrow"] | None = None) -> pandas.DataFrame:
        """Converts rows to a Pandas dataframe of appropriate NumPy/Pandas data types (requires pandas)"""

    def to_arrow(self) -> pyarrow.Table:
        """Converts rows to a PyArrow Table (requires pyarrow)"""

    def to_polars(self) -> polars.DataFrame:
        """Converts rows to a Polars DataFrame (requires polars)"""

    # The Arrow PyCapsule interface; the capsules hold Arrow C data interface structures.
    def __arrow_c_schema__(self) -> object:
        """Exports the Arrow schema of the rows in a PyCapsule"""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """Exports the rows as an Arrow record batch in a pair of PyCapsules (schema, array)"""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """Exports the rows as an Arrow stream of one record batch in a PyCapsule"""

@final
class RowType:
    def __len__(self) -> int: ...
    @property
    def columns(self) -> list[tuple[str, str, bool]]:
        """(name, type name, nullable) of each column, in column order"""

    @property
    def row_size(self) -> int: ...
    @property
    def unaligned_size(self) -> int: ...
    def any_nullable(self) -> bool:
        """Returns whether any of the columns can have a null value"""

    def is_varlen(self) -> bool:
        """Returns whether any of the columns has variable length"""

    def __arrow_c_schema__(self) -> object:
        """Exports the row type as an Arrow schema in a PyCapsule"""
