"""Fixtures for the local server's tests (`server` comes from the conftest
above, `vorn_server` from the package's plugin)."""

from __future__ import annotations

from typing import Iterator

import pytest
from local_wire import RawClient

from vorn_local import LocalServer
from vorn_local.pytest_fixtures import vorn_server_factory

demo_server = vorn_server_factory(scope="module", demo=True)


@pytest.fixture
def client(server: LocalServer) -> Iterator[RawClient]:
    with RawClient(server.address) as c:
        yield c.login()
