/*
 * Tests the one-value channel from make_oneshot. It covers a blocking wait across threads and a
 * non-blocking try_take that reports Pending, then Ready, then Closed. It also checks that
 * dropping the sender closes the slot, when and how on_ready callbacks run, and that a send to a
 * dropped receiver keeps nothing.
 */
#include "session/sync/oneshot.hpp"
#include "scaled_bound.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vorn::session {
namespace {

TEST(Oneshot, ValueReachesABlockedWaiterOnAnotherThread) {
    auto [tx, rx] = make_oneshot<int>();
    // The receiver moves into the async task, which blocks in wait until the other thread sends.
    auto waiter =
        std::async(std::launch::async, [rx = std::move(rx)]() mutable { return rx.wait(); });
    std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).join();
    ASSERT_EQ(waiter.wait_for(test::bound(std::chrono::seconds(3))), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 7);
}

TEST(Oneshot, LooksOnceWithoutWaiting) {
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<std::string> out;
    EXPECT_EQ(rx.try_take(out), Poll::Pending);
    tx.send("done");
    EXPECT_EQ(rx.try_take(out), Poll::Ready);
    EXPECT_EQ(out, "done");
    // Taken once; afterwards the slot reads as closed.
    EXPECT_EQ(rx.try_take(out), Poll::Closed);
}

TEST(Oneshot, DroppedSenderClosesTheSlot) {
    auto [tx, rx] = make_oneshot<int>();
    int fired = 0;
    rx.on_ready([&] { ++fired; });
    { auto gone = std::move(tx); }
    EXPECT_EQ(fired, 1);
    // Once the sender is gone, wait returns nullopt instead of blocking.
    EXPECT_EQ(rx.wait(), std::nullopt);
    std::optional<int> out;
    EXPECT_EQ(rx.try_take(out), Poll::Closed);
}

TEST(Oneshot, CallbackRunsOnceAndWithoutTheLockHeld) {
    auto [tx, rx] = make_oneshot<int>();
    std::atomic<int> fired = 0;
    Poll seen = Poll::Pending;
    std::optional<int> value;
    // The callback looks at the slot itself: it would deadlock under the lock.
    rx.on_ready([&, &receiver = rx] {
        ++fired;
        seen = receiver.try_take(value);
    });
    tx.send(3);
    // The callback ran inside send, before it returned, and could already take the value.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seen, Poll::Ready);
    EXPECT_EQ(value, 3);
    // Registered after completion: runs at once, here.
    rx.on_ready([&] { ++fired; });
    EXPECT_EQ(fired, 2);
}

TEST(Oneshot, ReplyToAGoneReceiverIsDroppedQuietly) {
    auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    tx.send(payload);
    // A use_count of 1 means send kept no copy of the payload after finding the receiver gone.
    EXPECT_EQ(payload.use_count(), 1);
}

}  // namespace
}  // namespace vorn::session
