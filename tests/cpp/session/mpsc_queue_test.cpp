#include "session/mpsc_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace vorn::session {
namespace {

class MpscQueueTest : public ::testing::Test {
  protected:
    std::atomic<int> wakes{0};
    std::pair<MpscSender<std::string>, MpscReceiver<std::string>> queue =
        make_mpsc<std::string>(2, [this] { ++wakes; });
    MpscSender<std::string>& sender = queue.first;
    MpscReceiver<std::string>& receiver = queue.second;

    using Status = MpscReceiver<std::string>::Status;
};

TEST_F(MpscQueueTest, FullLeavesTheItemWithTheCaller) {
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(sender.try_send(a), SendResult::Sent);
    EXPECT_EQ(sender.try_send(b), SendResult::Sent);
    EXPECT_EQ(sender.try_send(c), SendResult::Full);
    EXPECT_EQ(c, "c");
    EXPECT_EQ(wakes, 2);
}

TEST_F(MpscQueueTest, EndIsSeenOnlyAfterEverySenderLeftAndTheQueueDrained) {
    auto copy = std::make_optional(sender);
    std::string last = "last";
    ASSERT_EQ(copy->try_send(last), SendResult::Sent);
    { auto gone = std::move(sender); }
    std::optional<std::string> out;
    EXPECT_EQ(receiver.try_recv(out), Status::Item);
    EXPECT_EQ(receiver.try_recv(out), Status::Empty);
    std::string queued = "queued";
    ASSERT_EQ(copy->try_send(queued), SendResult::Sent);
    const int before = wakes;
    copy.reset();
    EXPECT_EQ(wakes, before + 1);  // the last sender leaving wakes the receiver
    out.reset();
    EXPECT_EQ(receiver.try_recv(out), Status::Item);
    EXPECT_EQ(out, "queued");
    EXPECT_EQ(receiver.try_recv(out), Status::Ended);
}

TEST_F(MpscQueueTest, RoomCallbackFiresOnceAfterATakeAndMaySendAgain) {
    std::string a = "a", b = "b", c = "c";
    sender.try_send(a);
    sender.try_send(b);
    int fired = 0;
    SendResult resent = SendResult::Closed;
    sender.on_room([&] {
        ++fired;
        resent = sender.try_send(c);  // would deadlock if run under the lock
    });
    EXPECT_EQ(fired, 0);
    std::optional<std::string> out;
    receiver.try_recv(out);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(resent, SendResult::Sent);
    receiver.try_recv(out);
    EXPECT_EQ(fired, 1);
}

TEST_F(MpscQueueTest, BlockingSenderWakesWhenRoomAppears) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    auto blocked = std::async(std::launch::async,
                              [copy = sender]() mutable { return copy.send_blocking("c"); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    std::optional<std::string> out;
    receiver.try_recv(out);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
}

TEST_F(MpscQueueTest, GoneReceiverReleasesBlockedSenders) {
    std::string a = "a", b = "b";
    sender.try_send(a);
    sender.try_send(b);
    auto blocked = std::async(std::launch::async,
                              [copy = sender]() mutable { return copy.send_blocking("c"); });
    int fired = 0;
    sender.on_room([&] { ++fired; });
    { auto gone = std::move(receiver); }
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_EQ(fired, 1);
    std::string d = "d";
    EXPECT_EQ(sender.try_send(d), SendResult::Closed);
}

}  // namespace
}  // namespace vorn::session
