"""The awaitables of the async_ methods under asyncio: naming, start on first
drive, reuse, cancellation forwarding, and mixing them with blocking calls
from other threads on one session."""

from __future__ import annotations

import asyncio
import threading

import pytest

import _vorn_driver_py as vd

pytestmark = pytest.mark.timeout(60)

S = vd.SessionStatus


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 30))


@pytest.mark.parametrize("cls, name, args", [
    ("SessionHandle", "async_status", ()),
    ("SessionHandle", "async_stop", ()),
    ("SessionHandle", "async_restart", ()),
    ("SessionHandle", "async_run_query", ("SELECT 1",)),
    ("SessionHandle", "async_submit_query", ("SELECT 1",)),
    ("ResultHandle", "async_get", ()),
    ("CancelHandle", "async_cancel", ()),
])
def test_awaitable_names(connect, cls, name, args):
    handle = connect()
    result, canceller = handle.submit_query("SELECT 1")
    owner = {"SessionHandle": handle, "ResultHandle": result, "CancelHandle": canceller}[cls]
    awaitable = getattr(owner, name)(*args)
    assert awaitable.__name__ == name
    assert awaitable.__qualname__ == f"{cls}.{name}"
    assert awaitable.__await__() is awaitable
    awaitable.close()


def test_main_paths(connect, server):
    handle = connect()

    async def main():
        assert await handle.async_status() is S.Connected
        rows = await handle.async_run_query("SELECT 1 AS a; SELECT 2 AS b")
        assert [r.to_list() for r in rows] == [[(1,)], [(2,)]]
        result, canceller = await handle.async_submit_query("SELECT 3")
        assert (await result.async_get())[0].to_list() == [(3,)]
        assert await canceller.async_cancel() is None
        assert await handle.async_stop() is None
        assert await handle.async_status() is S.Stopped
        assert await handle.async_restart() is None
        assert await handle.async_status() is S.Connected

    run(main())
    assert len(server.connections) == 2


def test_nothing_happens_until_awaited(connect, server):
    handle = connect()
    stop = handle.async_stop()
    query = handle.async_run_query("SELECT 'never'")
    del stop, query
    assert handle.status() is S.Connected
    handle.run_query("SELECT 'barrier'")
    assert [q.sql for q in server.record.queries()] == ["SELECT 'barrier'"]


def test_argument_conversion_fails_at_await_time(connect, server):
    handle = connect()
    awaitable = handle.async_run_query(1)  # no error yet

    async def main():
        with pytest.raises(TypeError) as info:
            await awaitable
        assert str(info.value) == "argument 'query': 'int' object is not an instance of 'str'"
        with pytest.raises(ValueError, match=r"^SQL query too long: 1048577$"):
            await handle.async_submit_query("x" * 1048577)

    run(main())
    handle.run_query("SELECT 'barrier'")
    assert [q.sql for q in server.record.queries()] == ["SELECT 'barrier'"]


def test_awaiting_twice_is_refused(connect):
    handle = connect()

    async def main():
        awaitable = handle.async_status()
        assert await awaitable is S.Connected
        with pytest.raises(RuntimeError, match=r"^cannot reuse already awaited coroutine$"):
            await awaitable
        failed = handle.async_run_query(None)
        with pytest.raises(TypeError):
            await failed
        with pytest.raises(RuntimeError, match=r"^cannot reuse already awaited coroutine$"):
            await failed

    run(main())


def test_usable_as_a_task_directly(connect):
    handle = connect()

    async def main():
        task = asyncio.get_running_loop().create_task(handle.async_run_query("SELECT 4"))
        return await task

    assert run(main())[0].to_list() == [(4,)]


def test_cancelling_async_run_query_sends_exactly_one_cancel(connect, server):
    handle = connect()

    async def main():
        loop = asyncio.get_running_loop()
        task = loop.create_task(handle.async_run_query("SELECT vorn_sleep(30)"))
        await loop.run_in_executor(None, server.wait_for, lambda rec: rec.queries(), 10)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # Commands are written in order: once this answer is back, the server
        # has every frame the cancelled task could have sent.
        await handle.async_run_query("SELECT 'barrier'")

    run(main())
    guid = server.record.queries()[0].guid
    assert [c.guid for c in server.record.cancels()] == [guid]
    assert handle.status() is S.Connected


def test_queries_cancelled_while_waiting_for_room_send_one_cancel_each(connect, server):
    # Forty queries at once: most wait in line for room in the command queue
    # when the last five are cancelled. Each of those still goes out once its
    # turn comes, followed by exactly one Cancel; the others get their rows.
    handle = connect()
    sql = "SELECT vorn_sleep(0.01), {}"

    async def main():
        loop = asyncio.get_running_loop()
        tasks = [loop.create_task(handle.async_run_query(sql.format(i))) for i in range(40)]
        await asyncio.sleep(0)  # every task has taken its first step
        for task in tasks[35:]:
            task.cancel()
        results = await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), 30)
        assert [type(r) for r in results[35:]] == [asyncio.CancelledError] * 5
        assert [r[0].to_list()[0][1] for r in results[:35]] == list(range(35))
        await handle.async_run_query("SELECT 'barrier'")

    run(main())
    guids = {q.sql: q.guid for q in server.record.queries()}
    cancelled = sorted(c.guid for c in server.record.cancels())
    assert cancelled == sorted(guids[sql.format(i)] for i in range(35, 40))
    assert handle.status() is S.Connected


def test_cancelling_async_get_leaves_the_handle_usable(connect):
    handle = connect()
    result, _ = handle.submit_query("SELECT vorn_sleep(2), 9")

    async def main():
        task = asyncio.get_running_loop().create_task(result.async_get())
        await asyncio.sleep(0)  # let the task take its borrow
        with pytest.raises(RuntimeError, match=r"^Already borrowed$"):
            result.try_get()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert result.try_get() is None

    run(main())
    assert result.get()[0].to_list()[0][1] == 9


def test_threads_and_tasks_share_one_session_without_stalling(connect):
    handle = connect()
    errors: list = []

    def worker(n: int) -> None:
        try:
            for i in range(15):
                rows = handle.run_query(f"SELECT {n * 100 + i}")
                assert rows[0].to_list() == [(n * 100 + i,)]
                assert handle.status() is S.Connected
        except BaseException as exc:  # reported to the main thread
            errors.append(exc)

    async def main():
        threads = [threading.Thread(target=worker, args=(n,)) for n in range(1, 4)]
        for t in threads:
            t.start()

        async def one(i: int) -> int:
            rows = await handle.async_run_query(f"SELECT {i}")
            return rows[0].to_list()[0][0]

        try:
            for _ in range(5):
                got = await asyncio.gather(*(one(i) for i in range(10)))
                assert got == list(range(10))
                # a blocking call on the loop's own thread while tasks wait
                slow = asyncio.gather(*(one(i) for i in range(3)))
                assert handle.run_query("SELECT vorn_sleep(0.05), 1")[0].to_list()[0][1] == 1
                assert await slow == [0, 1, 2]
        finally:
            await asyncio.get_running_loop().run_in_executor(
                None, lambda: [t.join(30) for t in threads])
        assert not any(t.is_alive() for t in threads)

    run(main())
    assert errors == []


def never_connecting() -> vd.SessionHandle:
    """A session that keeps trying a closed loopback port: it never reads its
    command queue, so eight commands fill it."""
    return (vd.SessionConfig().host("127.0.0.1:1").user("o", "u", "p")
            .connect_max_retry_count(-1).connect_timeout(0.2)
            .connect_backoff_base_duration(0.01).connect_backoff_max_duration(0.05).build())


def test_a_full_queue_makes_awaitables_wait_and_they_can_be_cancelled():
    handle = never_connecting()

    async def main():
        loop = asyncio.get_running_loop()
        for _ in range(8):  # fills the queue; none of these waits
            await asyncio.wait_for(handle.async_submit_query("SELECT 1"), 5)
        ninth = loop.create_task(handle.async_stop())
        done, _ = await asyncio.wait({ninth}, timeout=0.2)
        assert not done
        ninth.cancel()
        with pytest.raises(asyncio.CancelledError):
            await ninth

    run(main())


def test_cancelled_query_while_connecting_raises_the_thrown_exception():
    handle = never_connecting()

    async def wrapper():
        return await handle.async_run_query("SELECT 1")

    async def main():
        loop = asyncio.get_running_loop()
        for target in (wrapper(), handle.async_run_query("SELECT 2")):
            task = loop.create_task(target)
            await asyncio.sleep(0)  # the Run is queued, its reply pending
            task.cancel("stop it")
            with pytest.raises(asyncio.CancelledError) as info:
                await task
            assert info.value.args == ("stop it",)

    run(main())


def test_closing_a_pending_query_sends_no_cancel(connect, server):
    handle = connect()

    async def main():
        awaitable = handle.async_run_query("SELECT vorn_sleep(0.2), 1")
        future = awaitable.send(None)  # queued; the reply is pending
        assert isinstance(future, asyncio.Future) and not future.done()
        awaitable.close()
        with pytest.raises(RuntimeError, match=r"^cannot reuse already awaited coroutine$"):
            awaitable.send(None)
        assert (await handle.async_run_query("SELECT vorn_sleep(0.3), 2"))[0].to_list()[0][1] == 2

    run(main())
    assert len(server.record.queries()) == 2
    assert server.record.cancels() == []


def test_pending_status_is_woken_when_connecting_ends(server):
    server.set_faults(no_challenge=True)
    handle = (vd.SessionConfig().host(server.address).user("o", "u", "p").connect_timeout(0.2)
              .connect_max_retry_count(1).connect_backoff_base_duration(0.01).build())
    assert run(handle.async_status()) is S.NoReachableHosts


def test_replies_due_together_reach_each_loop(connect):
    # Replies decoded together for awaitables of several loops are handed to
    # each loop at once; every awaitable gets its own result.
    handle = connect()
    results: dict = {}

    def loop_thread(n: int) -> None:
        async def main():
            return await asyncio.gather(
                *(handle.async_run_query(f"SELECT {n * 1000 + i}") for i in range(60)))
        results[n] = [rows[0].to_list()[0][0] for rows in run(main())]

    threads = [threading.Thread(target=loop_thread, args=(n,)) for n in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert results == {n: [n * 1000 + i for i in range(60)] for n in range(3)}


def test_loops_that_stop_or_close_with_wake_ups_on_their_way(connect):
    # Wake-ups for a loop join a resolution already scheduled there: one left
    # queued by a loop that stopped must run when it runs again, and one left
    # by a loop that closed must not hold up the loops after it.
    handle = connect()

    async def batch(base: int) -> list:
        got = await asyncio.gather(
            *(handle.async_run_query(f"SELECT {base + i}") for i in range(40)))
        return [rows[0].to_list()[0][0] for rows in got]

    loop = asyncio.new_event_loop()
    try:
        for n in range(10):
            task = loop.create_task(batch(n * 100))
            loop.run_until_complete(asyncio.sleep(0.001))  # stops with replies in flight
            got = loop.run_until_complete(asyncio.wait_for(task, 30))
            assert got == [n * 100 + i for i in range(40)]
    finally:
        loop.close()

    for n in range(5):
        doomed = asyncio.new_event_loop()
        tasks = [doomed.create_task(handle.async_run_query("SELECT vorn_sleep(0.01)"))
                 for _ in range(5)]
        doomed.run_until_complete(asyncio.sleep(0.005))
        doomed.close()  # its replies arrive after it closed
        assert run(batch(n * 100)) == [n * 100 + i for i in range(40)]
        del tasks
    assert handle.run_query("SELECT 7")[0].to_list() == [(7,)]


def slow_to_fail(server) -> vd.SessionHandle:
    """A session waiting for a challenge that never comes: its queue is read
    only once the connection attempt has timed out."""
    server.set_faults(no_challenge=True)
    return (vd.SessionConfig().host(server.address).user("o", "u", "p").connect_timeout(0.5)
            .connect_max_retry_count(1).connect_backoff_base_duration(0.01).build())


def test_dropped_room_waiters_do_not_hold_up_the_others(server):
    # Eight commands fill the queue; twenty more wait for room and half of
    # them are dropped while waiting. Once the session drains its queue,
    # every remaining waiter gets its turn.
    handle = slow_to_fail(server)

    async def main():
        for _ in range(8):
            await asyncio.wait_for(handle.async_stop(), 5)
        waiting = [handle.async_stop() for _ in range(20)]
        for awaitable in waiting:
            awaitable.send(None)  # queue full: waits for room
        for awaitable in waiting[::2]:
            awaitable.close()
        kept = [asyncio.ensure_future(aw) for aw in waiting[1::2]]
        done, pending = await asyncio.wait(kept, timeout=20)
        assert not pending
        assert [t.result() for t in done] == [None] * 10

    run(main())


def test_a_turn_not_taken_is_handed_on(server):
    # The first waiter is woken for room and dropped before it is driven
    # again: the second one still gets its turn.
    handle = slow_to_fail(server)

    async def main():
        for _ in range(8):
            await asyncio.wait_for(handle.async_stop(), 5)
        first = handle.async_stop()
        woken = first.send(None)
        second = asyncio.ensure_future(handle.async_stop())
        await asyncio.sleep(0)  # the second waits behind the first
        await asyncio.wait_for(woken, 20)  # the first's turn has come
        first.close()
        assert await asyncio.wait_for(second, 20) is None

    run(main())
