"""Shared fixtures for the driver's Python tests: a fresh local server per
test and a factory of sessions that are stopped again at teardown."""

from __future__ import annotations

from typing import Callable, Iterator, List

import pytest

import _vorn_driver_py as vd
from session_helpers import quick_config
from vorn_local import LocalServer


@pytest.fixture
def server() -> Iterator[LocalServer]:
    with LocalServer() as srv:
        yield srv


@pytest.fixture
def connect(server: LocalServer) -> Iterator[Callable[..., vd.SessionHandle]]:
    """connect() builds a session on `server` and waits until it is connected."""
    handles: List[vd.SessionHandle] = []

    def make(config: vd.SessionConfig | None = None, wait: bool = True) -> vd.SessionHandle:
        handle = (config or quick_config(server.address)).build()
        handles.append(handle)
        if wait:
            assert handle.status() is vd.SessionStatus.Connected
        return handle

    yield make
    for handle in handles:
        handle.stop()
