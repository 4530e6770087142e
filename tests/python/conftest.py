"""Shared fixtures for the driver's Python tests: a fresh local server per
test and a factory of sessions that are stopped again at teardown."""

from __future__ import annotations

from typing import Callable, Iterator, List

import pytest

import _vorn_driver_py as vd
import child_process
from session_helpers import quick_config
from vorn_local import LocalServer
from vorn_local.pytest_fixtures import vorn_server_factory

# The local server's plugin is loaded by its entry point once the package is
# installed; naming it here also serves a run from the source tree.
pytest_plugins = ["pytester", "vorn_local.pytest_plugin"]


# Under AddressSanitizer (scripts/test-sanitized.sh preloads its runtime) the
# shadow memory and the quarantine of freed blocks defeat tests that measure
# the process's memory or cap its address space, and every test's time bound
# is scaled as its children's are (child_process.bound).
def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "unsanitized_only: measures or caps the process's memory")


def pytest_collection_modifyitems(config: pytest.Config, items: List[pytest.Item]) -> None:
    if not child_process.SANITIZED:
        return
    skip = pytest.mark.skip(reason="AddressSanitizer's memory use defeats this check")
    default_timeout = float(config.getini("timeout"))
    for item in items:
        if "unsanitized_only" in item.keywords:
            item.add_marker(skip)
        marker = item.get_closest_marker("timeout")
        seconds = float(marker.args[0]) if marker and marker.args else default_timeout
        item.add_marker(pytest.mark.timeout(child_process.bound(seconds)))


server = vorn_server_factory()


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
