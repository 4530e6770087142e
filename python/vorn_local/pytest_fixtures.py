"""The fixture factory of the pytest plugin, and the servers its fixtures
keep up (which the plugin's hooks reset and report on). Kept apart from the
plugin so a conftest can import it before pytest loads the plugin."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, Literal

import pytest

from .testing import LocalServer

MARKER = "vorn_server"

# Servers of the fixtures made here that are up now, by fixture name; and
# those of them that outlive one test.
live_servers: Dict[str, LocalServer] = {}
_shared: Dict[str, LocalServer] = {}


def shared_servers() -> List[LocalServer]:
    return list(_shared.values())


Scope = Literal["session", "package", "module", "class", "function"]


def vorn_server_factory(scope: Scope = "function", **options: Any) -> Any:
    """A fixture giving a LocalServer(**options) of this scope; assign it to
    the fixture's name. The options of a `vorn_server` marker apply to
    function-scoped ones."""

    @pytest.fixture(scope=scope)
    def server_fixture(request: pytest.FixtureRequest) -> Iterator[LocalServer]:
        kwargs = dict(options)
        if scope == "function":
            marker = request.node.get_closest_marker(MARKER)
            if marker is not None:
                kwargs.update(marker.kwargs)
        name = request.fixturename or ""
        with LocalServer(**kwargs) as srv:
            live_servers[name] = srv
            if scope != "function":
                _shared[name] = srv
            try:
                yield srv
            finally:
                for servers in (live_servers, _shared):
                    if servers.get(name) is srv:
                        del servers[name]

    return server_fixture
