/*
 * Exercises EventQueue, a bounded queue whose push is awaited on an asio executor and which
 * signals a Notifier so its consumer can wake. Both tests run coroutines on one io_context. The
 * first interleaves a producer and a consumer to check that pushes suspend at capacity and that
 * every item arrives in order. The second races a blocked push against a timer to check that a
 * push that loses the race adds nothing.
 */
#include "session/sync/event_queue.hpp"

#include "session/sync/race.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, ProducersWaitForRoomAndNothingIsLost) {
    asio::io_context ctx;
    Notifier consumer(ctx.get_executor());
    // Capacity 2 against five items forces the producer to wait for room several times, so
    // producer_done only becomes true if the consumer's pops let waiting pushes resume.
    EventQueue<std::string> queue(ctx.get_executor(), 2, consumer);
    std::vector<std::string> received;
    bool producer_done = false;

    auto produce = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
            std::string item = "e" + std::to_string(i);
            const bool pushed = co_await queue.push(item);
            EXPECT_TRUE(pushed);
            // Checked right after each push resumes, so the bound must hold even for a producer
            // that was woken.
            EXPECT_LE(queue.size(), 2u);
        }
        producer_done = true;
    };
    auto consume = [&]() -> asio::awaitable<void> {
        while (received.size() < 5) {
            if (auto item = queue.try_pop()) {
                received.push_back(std::move(*item));
            } else {
                // When the queue is empty, the consumer suspends until the queue signals the
                // notifier, then loops back to try_pop, so a wake that finds nothing costs only
                // one more pass.
                co_await consumer.wait();
            }
        }
    };
    asio::co_spawn(ctx, produce(), asio::detached);
    asio::co_spawn(ctx, consume(), asio::detached);
    // run_for caps the run at two seconds if some coroutine never resumes; the expectations below
    // then fail instead of hanging.
    ctx.run_for(2s);
    EXPECT_TRUE(producer_done);
    EXPECT_EQ(received, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
}

TEST(EventQueue, BlockedProducerHonoursCancellation) {
    asio::io_context ctx;
    Notifier consumer(ctx.get_executor());
    // With capacity 1 the first push fills the queue, and with no consumer the second push can
    // only wait.
    EventQueue<int> queue(ctx.get_executor(), 1, consumer);
    // Both alternatives are bool, so only index() tells which racer finished first.
    std::optional<std::variant<bool, bool>> outcome;

    auto push_two = [&]() -> asio::awaitable<bool> {
        int a = 1, b = 2;
        const bool first = co_await queue.push(a);
        const bool second = co_await queue.push(b);  // blocks: nobody pops
        co_return first&& second;
    };
    auto soon = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(ctx, 20ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_return true;
    };
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // race is expected to yield the winner's result in a variant, with index 0 for
            // push_two and 1 for soon; after 20 ms the timer must win.
            auto first = co_await race(push_two(), soon());
            outcome = first;
        },
        asio::detached);
    ctx.run_for(2s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->index(), 1u);
    // The abandoned push must have left no item, so only the first push's value remains.
    EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace vorn::session
