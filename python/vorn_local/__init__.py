"""A VORN server backed by SQLite, for trying the driver and for tests."""

from .faults import Faults
from .record import ConnectionRecord, ReceivedFrame, Record
from .server import VornServer
from .testing import LocalServer

__all__ = ["Faults", "LocalServer", "VornServer", "Record", "ConnectionRecord", "ReceivedFrame"]
