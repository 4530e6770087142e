"""Fixtures for the local server's tests."""

from __future__ import annotations

from typing import Iterator

import pytest
from local_wire import RawClient

from vorn_local import LocalServer
from vorn_local.pytest_plugin import vorn_server  # noqa: F401  (fixture, used by its own test)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "vorn_server(**kwargs): options for the vorn_server fixture")


@pytest.fixture
def server() -> Iterator[LocalServer]:
    with LocalServer() as srv:
        yield srv


@pytest.fixture(scope="module")
def demo_server() -> Iterator[LocalServer]:
    with LocalServer(demo=True) as srv:
        yield srv


@pytest.fixture
def client(server: LocalServer) -> Iterator[RawClient]:
    with RawClient(server.address) as c:
        yield c.login()
