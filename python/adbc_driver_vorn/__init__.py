"""The ADBC driver for VORN: the C library `libadbc_driver_vorn.so` that the
ADBC driver managers of Python, R, Go and Java load, and its DB-API in
`adbc_driver_vorn.dbapi` (with the `adbc` extra:
`pip install "vorn-driver[adbc]"`).

The driver takes the options `uri` (`vorn://ORG:USER:PASSWORD@host:port`,
`vorn_driver`'s DSN), `username`, `password`, `vorn.org` and
`vorn.<setting>` for every `SessionConfig` setting."""

from __future__ import annotations

import os
import sys

__all__ = ["LIBRARY_NAME", "driver_path"]

LIBRARY_NAME = "libadbc_driver_vorn.so"


def driver_path() -> str:
    """The path of the driver library, for a driver manager: the one beside
    this package, else (when a source tree shadows the installed package) the
    first found in another folder of `sys.path`."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if os.path.exists(beside):
        return beside
    for folder in sys.path:
        candidate = os.path.join(folder or ".", __name__, LIBRARY_NAME)
        if os.path.exists(candidate):
            return os.path.abspath(candidate)
    raise FileNotFoundError(f"{LIBRARY_NAME} is not installed beside {__name__}")
