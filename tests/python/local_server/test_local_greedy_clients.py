"""A greedy client costs only itself: one that never reads its answers holds
a bounded amount of the server's memory, and one that floods the workers
leaves a worker for every other connection."""

from __future__ import annotations

import time
from typing import List

import child_process
import pytest
from local_wire import RawClient, decode_result, new_guid
from server_process import ServerProcess, wait_until

from vorn_local import LocalServer

pytestmark = pytest.mark.timeout(300)

BIG = "SELECT * FROM trips"  # 100,000 rows, about 8 MiB of answer
LIMIT_MIB = 16
# What a process running the same statements again may add besides the
# answers it holds: allocator slack, SQLite's page caches, the interpreter.
SLACK_MIB = 24


@pytest.mark.unsanitized_only
def test_a_client_that_reads_nothing_holds_at_most_the_limit_and_frees_it_at_its_end() -> None:
    with ServerProcess("--demo", "--log-level", "DEBUG", "--max-unsent-mib", str(LIMIT_MIB),
                       "--per-connection", "1") as srv, RawClient(srv.address) as other:
        other.login()
        other.query(BIG, new_guid())
        answer_mib = len(other.next_result().body) / 2**20  # and the server is warmed up
        before = srv.rss_mib()
        with RawClient(srv.address, receive_buffer=4096) as greedy:
            greedy.login()
            for _ in range(30):
                greedy.query(BIG, new_guid())
            # With one statement at a time, the pause comes once an answer
            # finished and nothing else runs: what it holds now is all it holds.
            srv.wait_for_line("connection 2 paused", timeout=120)
            held = 0.0
            for _ in range(5):
                held = max(held, srv.rss_mib())
                time.sleep(0.1)
            assert held - before < LIMIT_MIB + answer_mib + SLACK_MIB, srv.stderr()
            (part,) = other.run('SELECT 1 AS "x [i64]"', new_guid())
            assert part.code == 0 and part.rows == [(1).to_bytes(8, "little")]
        srv.wait_for_line("connection 2 from", timeout=30)
        # The fault kept it all; what the answers held must go back.
        wait_until(lambda: srv.rss_mib() - before < LIMIT_MIB / 2, 30, "memory given back after the client left")


@pytest.mark.parametrize("workers, per_connection", [(64, 4), (2, 64)],
                         ids=["defaults", "shared-workers-all-busy"])
def test_a_client_flooding_the_workers_leaves_one_for_a_new_connection(workers: int, per_connection: int) -> None:
    with LocalServer(workers=workers, per_connection=per_connection) as srv, RawClient(srv.address) as greedy:
        greedy.login()
        for _ in range(64):
            greedy.query("SELECT vorn_sleep(60)", new_guid())
        srv.wait_for(lambda r: len(r.queries()) == 64, timeout=30)
        with RawClient(srv.address) as other:
            other.login()
            start = time.monotonic()
            (part,) = other.run("SELECT 1", new_guid())
            waited = time.monotonic() - start
        assert part.code == 0
        # A worker is free at once; the fault made it wait seconds.
        assert waited < child_process.bound(1.0)


def test_a_connections_statements_beyond_its_share_wait_in_order() -> None:
    with LocalServer(per_connection=1) as srv, RawClient(srv.address) as c:
        c.login()
        tags = [c.query(sql, new_guid()) for sql in ("SELECT vorn_sleep(0.3), 'slow'", "SELECT 'quick'",
                                                     "SELECT 'quicker'")]
        answers: List[int] = [c.next_result().tag for _ in tags]
        assert answers == tags  # with no share the quick ones would overtake


def test_a_cancel_answers_a_waiting_statement_at_once() -> None:
    with LocalServer(per_connection=1) as srv, RawClient(srv.address) as c:
        c.login()
        first, waiting = new_guid(), new_guid()
        c.query("SELECT vorn_sleep(60)", first)
        tag = c.query("SELECT 1", waiting)
        c.cancel(waiting)
        answer = c.next_result()  # the cancel's own short answer is skipped below
        while len(answer.body) < 4:
            answer = c.next_result()
        (part,) = decode_result(answer.body)
        assert (answer.tag, part.code, part.guid) == (tag, 1, waiting)
