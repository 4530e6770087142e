"""The asyncio connection and cursor: the blocking rules through coroutines,
and cancelling a task cancels its query on the server."""

from __future__ import annotations

import asyncio

import pytest

import vorn_driver as db

pytestmark = pytest.mark.timeout(60)


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 30))


def test_connect_execute_fetch(server):
    async def main():
        async with await db.connect_async(hosts=server.address, connect_timeout=2) as conn:
            assert isinstance(conn, db.AsyncConnection) and conn.autocommit
            async with await conn.cursor() as cur:
                assert await cur.execute("SELECT %s AS a UNION ALL SELECT %s; SELECT 'x' AS b", (1, -2)) is cur
                assert [d[:2] for d in cur.description] == [("a", "i64")]
                assert await cur.fetchone() == (1,)
                assert await cur.fetchmany(5) == [(-2,)]
                assert await cur.nextset() is True
                assert [row async for row in cur] == [("x",)]
                assert await cur.nextset() is None
                await cur.execute("CREATE TABLE t (a i64)")
                assert cur.description is None
                await cur.executemany("INSERT INTO t VALUES (%(a)s)", [{"a": i} for i in range(20)])
                await cur.execute("SELECT sum(a) AS s FROM t")
                assert await cur.fetchall() == [(190,)]
                assert (await cur.fetch_arrow_table()).num_rows == 0
                with pytest.raises(db.ProgrammingError, match="Planner") as info:
                    await cur.execute("SELECT vorn_error(1000, 'Planner')")
                assert info.value.kind == "PlannerError"
                with pytest.raises(db.DataError):
                    await cur.executemany("SELECT vorn_error(%s, '')", [(3000,), (1000,)])
            with pytest.raises(db.InterfaceError):
                await cur.fetchall()
            with pytest.raises(db.NotSupportedError):
                await conn.rollback()
            await conn.commit()
        assert conn.closed
        await conn.close()
        with pytest.raises(db.InterfaceError):
            await conn.cursor()

    run(main())


def test_failed_connection(server):
    async def main():
        with pytest.raises(db.OperationalError, match="NoReachableHosts"):
            await db.connect_async(hosts="127.0.0.1:1", connect_timeout=0.5, connect_max_retry_count=1,
                                   connect_backoff_base_duration=0.01)

    run(main())


@pytest.mark.parametrize("many", [False, True], ids=["execute", "executemany"])
def test_cancelling_the_task_cancels_the_query_on_the_server(server, many):
    async def main():
        async with await db.connect_async(hosts=server.address, connect_timeout=2) as conn:
            cur = await conn.cursor()
            if many:
                work = cur.executemany("SELECT vorn_sleep(%s) AS s", [(30,), (30,)])
            else:
                work = cur.execute("SELECT vorn_sleep(30) AS s")
            task = asyncio.get_running_loop().create_task(work)
            while len(server.record.queries()) < (2 if many else 1):
                await asyncio.sleep(0.01)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            await cur.execute("SELECT 1 AS a")
            assert await cur.fetchall() == [(1,)]
        guids = sorted(q.guid for q in server.record.queries()[:-1])
        server.wait_for(lambda rec: len(rec.cancels()) == len(guids), timeout=10)
        assert sorted(c.guid for c in server.record.cancels()) == guids

    run(main())


TOO_LONG = "x" * (1 << 20)  # a parameter that makes the text pass the native module's limit


def test_statements_that_cannot_be_sent_raise_programming_error_and_send_nothing(server):
    async def main():
        async with await db.connect_async(hosts=server.address, connect_timeout=2) as conn:
            cur = await conn.cursor()
            await cur.execute("CREATE TABLE t (a text)")
            for operation, parameters, message in [("SELECT %s AS v", (TOO_LONG,), "SQL query too long: "),
                                                   ("SELECT '\ud800' AS v", None, "lone surrogate"),
                                                   ("SELECT %s", (1, 2), "placeholders")]:
                await cur.execute("SELECT 1 AS a")
                with pytest.raises(db.ProgrammingError, match=message):
                    await cur.execute(operation, parameters)
                assert cur.description is None
                with pytest.raises(db.ProgrammingError, match="no result set"):
                    await cur.fetchall()
            with pytest.raises(db.ProgrammingError, match="^parameters at index 1: SQL query too long: "):
                await cur.executemany("INSERT INTO t VALUES (%s)", [("a",), (TOO_LONG,), ("c",)])
            await cur.execute("SELECT count(*) AS n FROM t")
            assert await cur.fetchall() == [(0,)]
        assert [q.sql for q in server.record.queries() if "INSERT" in q.sql] == []

    run(main())
