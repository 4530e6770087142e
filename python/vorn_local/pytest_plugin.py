"""pytest fixtures; enable with `pytest_plugins = ["vorn_local.pytest_plugin"]`.

`vorn_server` gives a running LocalServer per test.  Options come from the
marker, for example:

    @pytest.mark.vorn_server(demo=True, users=["org:user:pw"])
    def test_x(vorn_server): ...
"""

from __future__ import annotations

from typing import Iterator

import pytest

from .testing import LocalServer


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "vorn_server(**kwargs): options for the vorn_server fixture")


@pytest.fixture
def vorn_server(request: pytest.FixtureRequest) -> Iterator[LocalServer]:
    marker = request.node.get_closest_marker("vorn_server")
    kwargs = dict(marker.kwargs) if marker else {}
    with LocalServer(**kwargs) as srv:
        yield srv


@pytest.fixture(scope="session")
def vorn_demo_server() -> Iterator[LocalServer]:
    """One demo server shared by the whole session; do not set faults on it."""
    with LocalServer(demo=True) as srv:
        yield srv
