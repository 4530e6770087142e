"""The pytest plugin, run on test files of its own with `pytester`."""

from __future__ import annotations

import importlib.metadata

import pytest

pytestmark = pytest.mark.timeout(120)

PLUGIN = "vorn_local.pytest_plugin"
# The inner tests talk to their servers with the raw client of this suite.
CLIENT = "from local_wire import RawClient, new_guid\n"


def entry_point_installed() -> bool:
    return any(ep.value == PLUGIN for ep in importlib.metadata.entry_points(group="pytest11"))


def run(pytester: pytest.Pytester, source: str, *args: str, load: bool = True) -> pytest.RunResult:
    if load:  # a no-op where the entry point loaded it already
        pytester.makeconftest(f"pytest_plugins = [{PLUGIN!r}]\n")
    pytester.makepyfile(test_inner=CLIENT + source)
    return pytester.runpytest_inprocess("-p", "no:cacheprovider", *args)


@pytest.mark.skipif(not entry_point_installed(), reason="the package is not installed with its entry point")
def test_fixtures_come_with_the_installed_package(pytester: pytest.Pytester) -> None:
    result = run(pytester, """
def test_fresh(vorn_server):
    with RawClient(vorn_server.address) as c:
        assert c.login().run("SELECT 1", new_guid())[0].code == 0

def test_shared_demo(vorn_demo_server):
    with RawClient(vorn_demo_server.address) as c:
        assert c.login().run("SELECT count(*) FROM people", new_guid())[0].code == 0
""", load=False)
    result.assert_outcomes(passed=2)


def test_the_marker_passes_options_to_function_scoped_servers(pytester: pytest.Pytester) -> None:
    result = run(pytester, """
import pytest
from vorn_local.pytest_plugin import vorn_server_factory

other = vorn_server_factory()

@pytest.mark.vorn_server(users=["o:u:p"])
def test_marked(vorn_server, other):
    for srv in (vorn_server, other):
        with RawClient(srv.address) as c:
            c.login(org="o", user="u", pwd="p")
        with RawClient(srv.address) as c:
            assert c.handshake(org="o", user="u", pwd="wrong")[1].opcode == 1  # refused

def test_unmarked(vorn_server):
    with RawClient(vorn_server.address) as c:
        c.login(org="any", user="one", pwd="at all")
""")
    result.assert_outcomes(passed=2)


def test_a_factory_server_of_a_wider_scope_is_shared_and_its_faults_reset(pytester: pytest.Pytester) -> None:
    result = run(pytester, """
from vorn_local.pytest_plugin import vorn_server_factory

shared = vorn_server_factory(scope="module", users=["acme:ann:pw"])
seen = []

def test_first_sets_a_fault(shared):
    seen.append(shared.address)
    shared.set_faults(refuse_auth=True)

def test_second_gets_the_same_server_without_the_fault(shared):
    assert seen == [shared.address]
    with RawClient(shared.address) as c:
        c.login(org="acme", user="ann", pwd="pw")
""")
    result.assert_outcomes(passed=2)


def test_a_failing_test_shows_what_its_server_logged(pytester: pytest.Pytester) -> None:
    result = run(pytester, """
def test_fails(vorn_server):
    with RawClient(vorn_server.address) as c:
        c.login()
    vorn_server.wait_for(lambda r: r.connections[0].closed)
    assert False, "the test's own failure"

def test_passes(vorn_server):
    with RawClient(vorn_server.address) as c:
        c.login()
    vorn_server.wait_for(lambda r: r.connections[0].closed)
""")
    result.assert_outcomes(passed=1, failed=1)
    out = result.stdout.str()
    assert out.count("vorn_local server log (vorn_server, 127.0.0.1:") == 1
    result.stdout.fnmatch_lines(["*vorn_local server log (vorn_server, 127.0.0.1:*",
                                 "*INFO connection 1 from 127.0.0.1:* ended: closed by the client"])
