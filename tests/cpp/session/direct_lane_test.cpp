// The direct lane of a connected session over loopback: waiting callers
// write their own queries while the worker is parked.
#include "session/net/session.hpp"

#include "scaled_bound.hpp"
#include "session/net/runtime.hpp"
#include "session_fixtures.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace vorn::session::testing {
namespace {

// A query whose caller waits for it, offered to the direct lane.
struct Offered {
    Command run;
    proto::Guid guid;
    OneshotReceiver<proto::MultiResult> reply;
};

Offered offer(std::string sql) {
    auto query = proto::make_query(std::move(sql));
    auto [tx, rx] = make_oneshot<proto::MultiResult>();
    const proto::Guid guid = query->guid;
    return {Run{std::move(*query), std::move(tx)}, guid, std::move(rx)};
}

// The lane opens once the session is parked; a short while after connecting.
bool send_direct_soon(CommandSender& sender, Command& run) {
    const auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(3));
    while (std::chrono::steady_clock::now() < deadline) {
        if (sender.try_send_direct(run)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(ConnectedSessionTest, WaitingCallersWriteStraightToAParkedSession) {
    ASSERT_TRUE(connect());
    auto first = offer("select 'direct'");
    ASSERT_TRUE(send_direct_soon(*sender, first.run));
    auto frame = conn->expect(Opcode::Query);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->strings(), (std::vector<std::string>{"select 'direct'", first.guid.wire()}));
    // The machine knows the request: its answer reaches the caller.
    ASSERT_TRUE(conn->send(sql_echo(*frame)));
    auto reply = wait_for(first.reply);
    ASSERT_EQ(reply.poll, Poll::Ready);
    EXPECT_EQ(first_error(*reply.value), "Runtime error: select 'direct'");
    // Tags go on from the session's counter.
    auto queued = submit(*sender, "select 'queued'");
    auto second = conn->expect(Opcode::Query);
    ASSERT_TRUE(second);
    EXPECT_GT(second->tag, frame->tag);

    // Once a stop is queued nothing may overtake it, even while the worker
    // has not taken it in yet (here it is kept busy), and a stopped session
    // keeps the lane shut: the command stays with its caller.
    auto late = offer("select 'late'");
    {
        std::promise<void> busy;
        std::promise<void> release;
        asio::post(runtime().executor(), [&busy, done = release.get_future()]() mutable {
            busy.set_value();
            done.wait();
        });
        busy.get_future().wait();
        Command stop = Stop{};
        const bool stop_queued = sender->try_send(stop) == SendResult::Sent;
        const bool overtook = sender->try_send_direct(late.run);
        release.set_value();
        ASSERT_TRUE(stop_queued);
        ASSERT_FALSE(overtook);
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(sender->try_send_direct(late.run));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sender->send_blocking(std::move(late.run)));
    auto ended = wait_for(late.reply);
    ASSERT_EQ(ended.poll, Poll::Ready);
    EXPECT_EQ(first_error(*ended.value), "Client error: Session ended (gracefully or not)");
}

TEST_F(ConnectedSessionTest, AFrameTheLaneCouldNotFinishGoesOutWholeAndFirst) {
    // The peer reads nothing until the connection's buffers are full: one
    // direct write then stops part way, the worker writes the rest, and what
    // callers send meanwhile queues behind it.
    ASSERT_TRUE(connect());
    std::vector<std::string> sent;
    std::vector<OneshotReceiver<proto::MultiResult>> replies;
    bool lane_refused = false;
    for (int i = 0; i < 4000 && !lane_refused; ++i) {
        std::string sql = "select " + std::to_string(i) + " -- ";
        sql.resize(DirectLane::kMaxQueryBytes, 'x');
        auto query = offer(sql);
        const bool direct =
            i == 0 ? send_direct_soon(*sender, query.run) : sender->try_send_direct(query.run);
        if (!direct) {
            lane_refused = true;
            ASSERT_EQ(sender->try_send(query.run), SendResult::Sent);
        }
        sent.push_back(sql);
        replies.push_back(std::move(query.reply));
    }
    ASSERT_TRUE(lane_refused) << "the connection never filled up";
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto frame = conn->expect(Opcode::Query);
        ASSERT_TRUE(frame) << "frame " << i << " of " << sent.size();
        ASSERT_EQ(frame->strings().at(0), sent[i]) << "frame " << i;
    }
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);
}

TEST_F(ConnectedSessionTest, ThreadsWaitingForTheirAnswersShareTheLane) {
    // Callers on several threads send one query at a time, through the lane
    // when they find it open and through the queue when not, while the peer
    // answers each as it comes: every answer reaches its own caller.
    ASSERT_TRUE(connect());
    constexpr int kThreads = 4;
    constexpr int kQueries = 50;
    std::atomic<int> wrong{0};
    std::atomic<int> direct{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kQueries; ++i) {
                const std::string sql = "select " + std::to_string(t * 1000 + i);
                auto query = offer(sql);
                if (sender->try_send_direct(query.run)) {
                    ++direct;
                } else if (!sender->send_blocking(std::move(query.run))) {
                    ++wrong;
                    return;
                }
                auto reply = wait_for(query.reply, test::bound(std::chrono::seconds(10)));
                if (reply.poll != Poll::Ready ||
                    first_error(*reply.value) != "Runtime error: " + sql)
                    ++wrong;
            }
        });
    }
    int answered = 0;
    for (; answered < kThreads * kQueries; ++answered) {
        auto frame = conn->expect(Opcode::Query);
        if (!frame || !conn->send(sql_echo(*frame))) {
            conn->close();  // the callers' waits end with the connection
            break;
        }
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered, kThreads * kQueries);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(direct.load(), 0);
}

}  // namespace
}  // namespace vorn::session::testing
