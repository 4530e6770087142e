"""The ADBC driver (`adbc_driver_vorn`), under the driver's own name:
`vorn_driver.adbc.connect(uri)` opens an ADBC DB-API connection whose cursors
fetch Arrow data. Needs the `adbc` extra: `pip install "vorn-driver[adbc]"`."""

from __future__ import annotations

from adbc_driver_vorn import driver_path
from adbc_driver_vorn.dbapi import connect

__all__ = ["connect", "driver_path"]
