/*
 * Tests the bounded multi-producer, single-consumer queue: try_send and try_recv results, when the
 * wake callback given to make_mpsc runs, and when the end is seen after the senders leave. A
 * waiter either holds a PlaceInLine, which takes its item, runs its own wake callback when served
 * and reports Sent or Closed through poll, or blocks on a thread in send_blocking. Both kinds of
 * waiter share one first-come line that also keeps later try_send calls out. A gone receiver
 * releases every waiter and drops both queued and waiting items. One test races the last sender's
 * send and departure against the receiver on another thread.
 */
#include "session/sync/mpsc_queue.hpp"
#include "scaled_bound.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::session {
namespace {

// Fixture with a capacity-2 queue whose wake callback counts how often the receiver would be
// woken.
class MpscQueueTest : public ::testing::Test {
  protected:
    std::atomic<int> wakes{0};
    std::pair<MpscSender<std::string>, MpscReceiver<std::string>> queue =
        make_mpsc<std::string>(2, [this] { ++wakes; });
    // Aliases for the pair's members, so moving from them moves the fixture's own endpoints.
    MpscSender<std::string>& sender = queue.first;
    MpscReceiver<std::string>& receiver = queue.second;

    using Status = MpscReceiver<std::string>::Status;
};

TEST_F(MpscQueueTest, FullLeavesTheItemWithTheCaller) {
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(sender.try_send(a), SendResult::Sent);
    EXPECT_EQ(sender.try_send(b), SendResult::Sent);
    EXPECT_EQ(sender.try_send(c), SendResult::Full);
    // On Full the item is not moved from, so the caller still holds it and can retry.
    EXPECT_EQ(c, "c");
}

TEST_F(MpscQueueTest, OnlyAnItemThatFindsTheReceiverIdleWakesIt) {
    std::string a = "a", b = "b", c = "c";
    sender.try_send(a);
    sender.try_send(b);
    EXPECT_EQ(wakes, 1);  // the receiver has not looked since the first
    std::optional<std::string> out;
    // Taking items never runs the wake callback.
    receiver.try_recv(out);
    receiver.try_recv(out);
    EXPECT_EQ(wakes, 1);
    // After an Empty result, the next send wakes the receiver again.
    EXPECT_EQ(receiver.try_recv(out), Status::Empty);
    sender.try_send(c);
    EXPECT_EQ(wakes, 2);
}

TEST_F(MpscQueueTest, EndIsSeenOnlyAfterEverySenderLeftAndTheQueueDrained) {
    // A second sender, kept in an optional so it can be dropped at a chosen point.
    auto copy = std::make_optional(sender);
    std::string last = "last";
    ASSERT_EQ(copy->try_send(last), SendResult::Sent);
    { auto gone = std::move(sender); }
    std::optional<std::string> out;
    EXPECT_EQ(receiver.try_recv(out), Status::Item);
    // One sender remains, so the drained queue reports Empty, not Ended.
    EXPECT_EQ(receiver.try_recv(out), Status::Empty);
    std::string queued = "queued";
    ASSERT_EQ(copy->try_send(queued), SendResult::Sent);
    const int before = wakes;
    copy.reset();
    EXPECT_EQ(wakes, before + 1);  // the last sender leaving wakes the receiver
    out.reset();
    // The end must not hide the item queued before the last sender left.
    EXPECT_EQ(receiver.try_recv(out), Status::Item);
    EXPECT_EQ(out, "queued");
    EXPECT_EQ(receiver.try_recv(out), Status::Ended);
}

constexpr int kLastItem = 7;

TEST(MpscQueueEnd, TheLastSenderLeavingRightAfterItsItemNeverHidesIt) {
    // Senders are counted without the lock: a receiver looking while the last
    // one sends and leaves on another thread must take the item before the end.
    const auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(30));
    // Many rounds give the send, the departure and try_recv many chances to interleave; the
    // deadline stops the polling loop if a round never ends.
    for (int round = 0; round < 2000; ++round) {
        auto [sender, receiver] = make_mpsc<int>(2, [] {});
        // The sender is moved into the thread, so destroying leaving at the end of the lambda is
        // the last sender leaving, right after its send.
        std::thread last([mine = std::move(sender)]() mutable {
            MpscSender<int> leaving = std::move(mine);
            int item = kLastItem;
            EXPECT_EQ(leaving.try_send(item), SendResult::Sent);
        });
        std::vector<int> taken;
        bool ended = false;
        // Polls until Ended; on Empty it yields so the sending thread can run.
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::optional<int> out;
            switch (receiver.try_recv(out)) {
                case MpscReceiver<int>::Status::Item:
                    taken.push_back(*out);
                    break;
                case MpscReceiver<int>::Status::Ended:
                    ended = true;
                    break;
                case MpscReceiver<int>::Status::Empty:
                    std::this_thread::yield();
                    break;
            }
        }
        last.join();
        ASSERT_TRUE(ended) << "round " << round;
        // Exactly the one item must come before Ended; Ended with nothing taken would mean the end
        // hid the item.
        ASSERT_EQ(taken, std::vector<int>{kLastItem}) << "round " << round;
    }
}

TEST_F(MpscQueueTest, WaitersAreServedInArrivalOrderOnePerFreedSlot) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    std::vector<std::string> woken;
    std::array<PlaceInLine<std::string>, 3> places;
    for (int i = 0; i < 3; ++i) {
        std::string item = "w" + std::to_string(i);
        ASSERT_EQ(sender.send_or_wait(item, places[i],
                                      [&woken, i] { woken.push_back("w" + std::to_string(i)); }),
                  SendResult::Full);
        // send_or_wait moves the item into the place even though it reports Full.
        EXPECT_TRUE(item.empty());  // the place holds it now
    }
    std::string late = "late";
    EXPECT_EQ(sender.try_send(late), SendResult::Full);  // no jumping the line
    std::vector<std::string> received;
    std::optional<std::string> out;
    // Each take frees one slot, which goes to the oldest place: that place's wake runs and the
    // waiting count drops by one.
    for (int freed = 1; freed <= 3; ++freed) {
        ASSERT_EQ(receiver.try_recv(out), Status::Item);
        received.push_back(*out);
        EXPECT_EQ(woken.size(), static_cast<std::size_t>(freed));
        EXPECT_EQ(receiver.waiting(), static_cast<std::size_t>(3 - freed));
    }
    while (receiver.try_recv(out) == Status::Item) received.push_back(*out);
    EXPECT_EQ(woken, (std::vector<std::string>{"w0", "w1", "w2"}));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b", "w0", "w1", "w2"}));
    // Each served place reports Sent; poll gets an empty callback because no further wake is
    // wanted.
    for (auto& place : places) EXPECT_EQ(place.poll({}), SendResult::Sent);
}

TEST_F(MpscQueueTest, ADroppedPlacePassesItsTurnToTheNext) {
    std::string a = "a", b = "b", first = "first", second = "second";
    sender.try_send(a);
    sender.try_send(b);
    // Kept in an optional so the place can be destroyed while it is still waiting.
    auto dropped = std::make_optional<PlaceInLine<std::string>>();
    PlaceInLine<std::string> kept;
    int dropped_woken = 0, kept_woken = 0;
    sender.send_or_wait(first, *dropped, [&] { ++dropped_woken; });
    sender.send_or_wait(second, kept, [&] { ++kept_woken; });
    // Destroying a waiting place removes it from the line, leaving one waiter.
    dropped.reset();
    EXPECT_EQ(receiver.waiting(), 1u);
    std::optional<std::string> out;
    receiver.try_recv(out);
    // The freed slot goes to kept, and the dropped place's callback never runs.
    EXPECT_EQ(kept_woken, 1);
    EXPECT_EQ(dropped_woken, 0);
    std::vector<std::string> rest;
    while (receiver.try_recv(out) == Status::Item) rest.push_back(*out);
    EXPECT_EQ(rest, (std::vector<std::string>{"b", "second"}));  // "first" never sent
}

TEST_F(MpscQueueTest, BlockingSendersAndPlacesShareOneLine) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    // send_blocking runs on a copied sender in its own thread; the loop below polls waiting() for
    // about three seconds until that sender has joined the line.
    auto blocked = std::async(std::launch::async,
                              [copy = sender]() mutable { return copy.send_blocking("blocked"); });
    for (int i = 0; i < 300 && receiver.waiting() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(receiver.waiting(), 1u);
    PlaceInLine<std::string> place;
    std::string queued = "place";
    // The place joins the line behind the blocked sender.
    ASSERT_EQ(sender.send_or_wait(queued, place, [] {}), SendResult::Full);
    std::optional<std::string> out;
    // This take frees one slot, which only the blocked sender may use.
    receiver.try_recv(out);
    ASSERT_EQ(blocked.wait_for(test::bound(std::chrono::seconds(3))), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
    EXPECT_EQ(place.poll({}), SendResult::Full);  // still behind the blocked sender
    // A second take frees the slot the place was waiting for.
    receiver.try_recv(out);
    EXPECT_EQ(place.poll({}), SendResult::Sent);
    std::vector<std::string> rest;
    while (receiver.try_recv(out) == Status::Item) rest.push_back(*out);
    EXPECT_EQ(rest, (std::vector<std::string>{"blocked", "place"}));
}

TEST_F(MpscQueueTest, PlaceWakeUpRunsOnceWithoutTheLockAndTheSlotIsItsOwn) {
    std::string a = "a", b = "b", c = "c", d = "d";
    sender.try_send(a);
    sender.try_send(b);
    int fired = 0;
    SendResult late = SendResult::Sent;
    PlaceInLine<std::string> place;
    ASSERT_EQ(sender.send_or_wait(c, place,
                                  [&] {
                                      ++fired;
                                      late = sender.try_send(d);  // would deadlock under the lock
                                  }),
              SendResult::Full);
    // The callback does not run when send_or_wait queues the place, only once a slot is freed for
    // it.
    EXPECT_EQ(fired, 0);
    std::optional<std::string> out;
    receiver.try_recv(out);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(place.poll({}), SendResult::Sent);
    EXPECT_EQ(late, SendResult::Full);  // the freed slot went to the place's item
    receiver.try_recv(out);
    // Later takes do not run the callback again.
    EXPECT_EQ(fired, 1);
    receiver.try_recv(out);
    // c comes third, after a and b, in the slot the first take freed.
    EXPECT_EQ(out, "c");
}

TEST(MpscQueueLine, IsServedOnceHalfTheQueueIsTakenAndNewcomersQueueBehindIt) {
    // A sender that keeps sending into a full queue is woken once per half
    // queue; a free slot meanwhile does not let a newcomer jump the line.
    auto [sender, receiver] = make_mpsc<int>(8, [] {});
    for (int i = 0; i < 8; ++i) ASSERT_EQ(sender.try_send(i), SendResult::Sent);
    int item = 8;
    int woken = 0;
    const std::function<void()> wake = [&] { ++woken; };
    PlaceInLine<int> place;
    // The queue holds 0 to 7, so item 8 waits in the place.
    ASSERT_EQ(sender.send_or_wait(item, place, wake), SendResult::Full);
    std::optional<int> out;
    // Three takes leave three free slots, yet each newcomer is refused because the place is ahead
    // of it and has not been served.
    for (int taken = 1; taken <= 3; ++taken) {
        ASSERT_EQ(receiver.try_recv(out), MpscReceiver<int>::Status::Item);
        int newcomer = 100 + taken;
        EXPECT_EQ(sender.try_send(newcomer), SendResult::Full) << taken;
    }
    EXPECT_EQ(woken, 0);
    // A poll before service still reports Full.
    EXPECT_EQ(place.poll(wake), SendResult::Full);
    receiver.try_recv(out);  // the fourth: half the queue is free
    // With capacity 8, four takes free half the queue, and only then is the place woken, exactly
    // once.
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(place.poll({}), SendResult::Sent);
    std::vector<int> rest;
    while (receiver.try_recv(out) == MpscReceiver<int>::Status::Item) rest.push_back(*out);
    // The newcomers 101 to 103 were never sent, so only 4 to 7 and the place's 8 remain.
    EXPECT_EQ(rest, (std::vector<int>{4, 5, 6, 7, 8}));
}

TEST_F(MpscQueueTest, BlockingSenderWakesWhenRoomAppears) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    auto blocked = std::async(std::launch::async,
                              [copy = sender]() mutable { return copy.send_blocking("c"); });
    // Still blocked after 20 ms, because the queue is full.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    std::optional<std::string> out;
    receiver.try_recv(out);
    ASSERT_EQ(blocked.wait_for(test::bound(std::chrono::seconds(3))), std::future_status::ready);
    // send_blocking returns true once its item has gone in.
    EXPECT_TRUE(blocked.get());
}

TEST_F(MpscQueueTest, GoneReceiverReleasesBlockedSenders) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    auto blocked = std::async(std::launch::async,
                              [copy = sender]() mutable { return copy.send_blocking("c"); });
    PlaceInLine<std::string> place;
    std::string queued = "queued";
    int place_woken = 0;
    ASSERT_EQ(sender.send_or_wait(queued, place, [&] { ++place_woken; }), SendResult::Full);
    { auto gone = std::move(receiver); }
    ASSERT_EQ(blocked.wait_for(test::bound(std::chrono::seconds(3))), std::future_status::ready);
    // false, because the receiver went away before a slot was freed.
    EXPECT_FALSE(blocked.get());
    // Closing runs the place's wake once, so its owner polls and sees Closed.
    EXPECT_EQ(place_woken, 1);
    EXPECT_EQ(place.poll({}), SendResult::Closed);
    std::string d = "d";
    // Later sends also see Closed.
    EXPECT_EQ(sender.try_send(d), SendResult::Closed);
}

TEST(MpscQueueClose, AGoneReceiverDropsTheItemsOfKeptPlaces) {
    auto [sender, receiver] = make_mpsc<std::shared_ptr<int>>(1, [] {});
    auto queued = std::make_shared<int>(1);
    auto waiting = std::make_shared<int>(2);
    // weak_ptrs show whether the queue and the place still hold the items.
    const std::weak_ptr<int> watch_queued = queued, watch_waiting = waiting;
    ASSERT_EQ(sender.try_send(queued), SendResult::Sent);
    PlaceInLine<std::shared_ptr<int>> place;
    ASSERT_EQ(sender.send_or_wait(waiting, place, [] {}), SendResult::Full);
    queued.reset();
    waiting.reset();
    ASSERT_FALSE(watch_waiting.expired());  // held by the place
    { auto gone = std::move(receiver); }
    // Closing drops the item that was already queued.
    EXPECT_TRUE(watch_queued.expired());
    EXPECT_TRUE(watch_waiting.expired());  // the place is still here
    EXPECT_EQ(place.poll({}), SendResult::Closed);
}

}  // namespace
}  // namespace vorn::session
