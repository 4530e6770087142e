"""The record of a LocalServer: a ring of the last frames and connections."""

from __future__ import annotations

from typing import List, Tuple

import pytest
from local_wire import RawClient, new_guid

from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(60)


def three_connections(srv: LocalServer) -> None:
    """Each sends its auth and one query; the query is recorded before it is answered."""
    for k in range(3):
        with RawClient(srv.address) as c:
            assert c.login(pwd="never kept").run(f"SELECT {k}", new_guid())[0].code == 0


@pytest.mark.parametrize("capacity, frames, connections", [
    (0, [], []),
    (2, [(3, "auth"), (3, "query")], [(2, 0), (3, 2)]),
    (4, [(2, "auth"), (2, "query"), (3, "auth"), (3, "query")], [(1, 0), (2, 2), (3, 2)]),
    (100, [(c, n) for c in (1, 2, 3) for n in ("auth", "query")], [(1, 2), (2, 2), (3, 2)]),
], ids=lambda v: str(v) if isinstance(v, int) else None)
def test_the_record_keeps_the_last_frames_and_connections(
        capacity: int, frames: List[Tuple[int, str]], connections: List[Tuple[int, int]]) -> None:
    with LocalServer(record=capacity) as srv:
        three_connections(srv)
        assert [(f.connection, f.name) for f in srv.frames()] == frames
        # a connection lists those of its frames still in the ring
        assert [(c.id, len(c.frames)) for c in srv.connections] == connections
        assert all(not hasattr(f, "password") for f in srv.frames())
