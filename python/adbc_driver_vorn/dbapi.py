"""The DB-API 2.0 of the ADBC driver manager over the VORN driver:
`connect("vorn://ORG:USER:PASSWORD@host:port")` gives an
`adbc_driver_manager.dbapi.Connection` whose cursors fetch Arrow data
(`fetch_arrow_table()`, `fetch_record_batch()`), as pandas' `read_sql` and
Polars' `read_database` use them. Needs the `adbc` extra."""

from __future__ import annotations

from typing import Any, Dict, Mapping, Optional

try:
    import adbc_driver_manager.dbapi
except ModuleNotFoundError as e:
    raise ModuleNotFoundError(
        "The ADBC DB-API requires the optional 'adbc-driver-manager' and 'pyarrow' dependencies. "
        "Install via the connector's [adbc] extra: pip install \"vorn-driver[adbc]\"") from e

from . import driver_path

__all__ = ["connect"]


def connect(uri: Optional[str] = None, db_kwargs: Optional[Mapping[str, str]] = None,
            conn_kwargs: Optional[Mapping[str, str]] = None, *, autocommit: bool = True,
            **kwargs: Any) -> adbc_driver_manager.dbapi.Connection:
    """Connects through the driver library. `db_kwargs` are the driver's
    database options (`username`, `password`, `vorn.connect_timeout`, ...);
    `autocommit` must stay true, the server has no transactions."""
    options: Dict[str, str] = dict(db_kwargs or {})
    return adbc_driver_manager.dbapi.connect(
        driver=driver_path(), uri=uri, db_kwargs=options, conn_kwargs=conn_kwargs,
        autocommit=autocommit, **kwargs)
