"""pytest fixtures for tests against a local server.

Installed with the package (a `pytest11` entry point), so its fixtures are
there without any set-up:

- `vorn_server`: a fresh LocalServer for each test. A marker passes options:
  `@pytest.mark.vorn_server(demo=True, users=["org:user:pw"])`.
- `vorn_demo_server`: one demo server shared by the whole session.
- `vorn_server_factory(scope=..., **options)` makes more such fixtures, with
  other options or scopes; assign the result to the fixture's name:

      vorn_acme = vorn_server_factory(users=["acme:ann:secret"], scope="module")

A server shared by several tests has its faults cleared after each one. When
a test fails, the log lines of the servers it used are added to its report.
"""

from __future__ import annotations

from typing import Any, Generator, List

import pytest

from . import server_log
from .pytest_fixtures import MARKER, live_servers, shared_servers, vorn_server_factory

__all__ = ["vorn_server_factory", "vorn_server", "vorn_demo_server"]

REPORT_SECTION = "vorn_local server log"
_test_started = pytest.StashKey[int]()


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", f"{MARKER}(**options): LocalServer options for the vorn_server fixture "
                                       "(and other function-scoped fixtures made by vorn_server_factory)")


vorn_server = vorn_server_factory()
vorn_demo_server = vorn_server_factory(scope="session", demo=True)


@pytest.fixture(autouse=True)
def _vorn_server_test(request: pytest.FixtureRequest) -> Generator[None, None, None]:
    request.node.stash[_test_started] = server_log.now()
    yield
    for srv in shared_servers():
        srv.clear_faults()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    if not report.failed:
        return
    since = item.stash.get(_test_started, 0)
    used: List[str] = getattr(item, "fixturenames", [])
    for name in used:
        srv = live_servers.get(name)
        if srv is None:
            continue
        lines = srv.log_lines(since)
        report.sections.append((f"{REPORT_SECTION} ({name}, {srv.address})",
                                "\n".join(lines) if lines else "(nothing logged)"))

