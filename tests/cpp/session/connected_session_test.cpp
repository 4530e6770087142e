// A connected session over loopback: answers, reconnects, stops, cancels
// and trace lines.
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

TEST_F(ConnectedSessionTest, KeepAliveSilenceMakesTheSessionReconnect) {
    auto config = short_config({peer.address()});
    config.keepalive_timeout = Duration::from_millis(300);
    ASSERT_TRUE(connect(config));
    // Pings go unanswered; the next connection shows the session gave up on this one.
    auto second = peer.accept();
    ASSERT_TRUE(second);
    EXPECT_TRUE(logged(LogLevel::Error, "Failure: Recv failed - idle timeout, reconnecting..."));
    ASSERT_TRUE(second->handshake());
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);
}

TEST_F(ConnectedSessionTest, AnswersInAnyOrderReachTheirCallers) {
    ASSERT_TRUE(connect());

    std::vector<Submitted> queries;
    std::vector<ClientFrame> frames;
    for (const char* sql : {"select 'a'", "select 'b'", "select 'c'"}) {
        queries.push_back(submit(*sender, sql));
        auto frame = conn->expect(Opcode::Query);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->strings(), (std::vector<std::string>{sql, queries.back().guid.wire()}));
        frames.push_back(std::move(*frame));
    }
    EXPECT_LT(frames[0].tag, frames[1].tag);
    EXPECT_LT(frames[1].tag, frames[2].tag);

    ASSERT_TRUE(conn->send(result_frame(9999, {error_part(3000, "nobody")})));
    for (int i = 2; i >= 0; --i) {
        ASSERT_TRUE(conn->send(sql_echo(frames[i])));
    }
    // A second answer to the same tag finds nobody waiting.
    ASSERT_TRUE(conn->send(result_frame(frames[0].tag, {error_part(3000, "again")})));
    for (int i = 0; i < 3; ++i) {
        auto reply = wait_for(queries[i].reply);
        ASSERT_EQ(reply.poll, Poll::Ready);
        EXPECT_EQ(first_error(*reply.value), "Runtime error: " + frames[i].strings()[0]);
    }
    // The duplicate may still be on its way through the reader when a status
    // request is answered: wait for its log line instead.
    EXPECT_TRUE(logged(LogLevel::Warn, "Received response for unknown message: 9999"));
    const auto tag0 = std::to_string(static_cast<std::uint64_t>(frames[0].tag));
    EXPECT_TRUE(logged_soon(LogLevel::Warn, "Received response for unknown message: " + tag0));
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);
}

TEST_F(ConnectedSessionTest, ManySendersInterleavedWithAnswersLoseNothing) {
    ASSERT_TRUE(connect());

    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::future<int>> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.push_back(std::async(std::launch::async, [&shared = *sender, t] {
            CommandSender mine = shared;
            std::vector<std::pair<std::string, Submitted>> queries;
            for (int i = 0; i < kEach; ++i) {
                auto sql = "select " + std::to_string(t * 1000 + i);
                queries.emplace_back(sql, submit(mine, sql));
            }
            int right = 0;
            for (auto& [sql, query] : queries) {
                auto reply = wait_for(query.reply);
                right += reply.value && first_error(*reply.value) == "Runtime error: " + sql;
            }
            return right;
        }));
    }
    // Answer each query as soon as it is read, while more are being sent.
    for (int answered = 0; answered < kThreads * kEach; ++answered) {
        auto frame = conn->expect(Opcode::Query);
        ASSERT_TRUE(frame) << answered;
        ASSERT_TRUE(conn->send(sql_echo(*frame)));
    }
    int right = 0;
    for (auto& caller : callers) {
        ASSERT_EQ(caller.wait_for(test::bound(std::chrono::seconds(10))),
                  std::future_status::ready);
        right += caller.get();
    }
    EXPECT_EQ(right, kThreads * kEach);
}

// Answers that arrived before the end of the stream, or in front of a frame
// that cannot be decoded, all reach their callers before the connection ends,
// whether they came in one piece or one by one.
struct StreamEndCase {
    const char* name;
    bool one_write;
    bool malformed_last;
    int queries;
};

class AnswersBeforeTheEnd : public ConnectedSessionTest,
                            public ::testing::WithParamInterface<StreamEndCase> {};

TEST_P(AnswersBeforeTheEnd, ReachTheirCallers) {
    const auto& param = GetParam();
    auto config = short_config({peer.address()});
    // Without re-sending, an answer lost with the connection closes its slot.
    config.retry_queries_on_reconnect = false;
    ASSERT_TRUE(connect(config));
    // The session's first ping is read now: data left unread would make
    // closing the peer's socket a reset, which takes the answers with it.
    ASSERT_TRUE(conn->expect(Opcode::Ping));

    const int kQueries = param.queries;
    std::vector<Submitted> queries;
    for (int i = 0; i < kQueries; ++i) {
        queries.push_back(submit(*sender, "select " + std::to_string(i)));
    }
    std::vector<Bytes> answers;
    for (int i = 0; i < kQueries; ++i) {
        auto frame = conn->expect(Opcode::Query);
        ASSERT_TRUE(frame) << i;
        answers.push_back(sql_echo(*frame));
    }
    if (param.malformed_last) {
        answers.push_back(proto::testing::frame(7, 1, proto::testing::bytes({0x01})));
    }
    if (param.one_write) {
        Bytes all;
        for (const auto& answer : answers) all.insert(all.end(), answer.begin(), answer.end());
        answers = {all};
    }
    for (const auto& bytes : answers) ASSERT_TRUE(conn->send(bytes));
    conn->close();

    for (int i = 0; i < kQueries; ++i) {
        auto reply = wait_for(queries[i].reply);
        ASSERT_EQ(reply.poll, Poll::Ready) << i;
        EXPECT_EQ(first_error(*reply.value), "Runtime error: select " + std::to_string(i));
    }
    // The failure is logged before the session connects again.
    ASSERT_TRUE(peer.accept());
    EXPECT_FALSE(logs_containing({"Failure: Recv failed"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Session, AnswersBeforeTheEnd,
    ::testing::Values(StreamEndCase{"OneWriteThenEndOfStream", true, false, 8},
                      StreamEndCase{"OneWriteThenMalformedFrame", true, true, 8},
                      StreamEndCase{"WriteEachThenEndOfStream", false, false, 8},
                      StreamEndCase{"WriteEachThenMalformedFrame", false, true, 8},
                      // Fewer answers than the reader decodes ahead.
                      StreamEndCase{"OneAnswerThenEndOfStream", true, false, 1},
                      StreamEndCase{"OneAnswerThenMalformedFrame", true, true, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class PendingAcrossReconnect : public ConnectedSessionTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(PendingAcrossReconnect, ClosedAtNextConnectionOrResentWithTheirTags) {
    const bool resend = GetParam();
    auto config = short_config({peer.address()});
    config.retry_queries_on_reconnect = resend;
    ASSERT_TRUE(connect(config));
    auto q1 = submit(*sender, "select 1");
    auto f1 = conn->expect(Opcode::Query);
    auto q2 = submit(*sender, "select 2");
    auto f2 = conn->expect(Opcode::Query);
    ASSERT_TRUE(f1 && f2);
    conn->close();

    auto second = peer.accept();
    ASSERT_TRUE(second);
    // Still Connecting: nothing has happened to the waiting queries yet.
    std::optional<proto::MultiResult> none;
    EXPECT_EQ(q1.reply.try_take(none), Poll::Pending);
    ASSERT_TRUE(second->handshake());

    if (!resend) {
        EXPECT_EQ(wait_for(q1.reply).poll, Poll::Closed);
        EXPECT_EQ(wait_for(q2.reply).poll, Poll::Closed);
        return;
    }
    for (const auto* original : {&*f1, &*f2}) {
        auto again = second->expect(Opcode::Query);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->tag, original->tag);
        EXPECT_EQ(again->strings(), original->strings());
        ASSERT_TRUE(second->send(sql_echo(*again)));
    }
    auto r1 = wait_for(q1.reply), r2 = wait_for(q2.reply);
    ASSERT_TRUE(r1.value && r2.value);
    EXPECT_EQ(first_error(*r1.value), "Runtime error: select 1");
    EXPECT_EQ(first_error(*r2.value), "Runtime error: select 2");
}

INSTANTIATE_TEST_SUITE_P(Session, PendingAcrossReconnect, ::testing::Bool(),
                         [](const auto& param_info) {
                             return param_info.param ? "Resent" : "Dropped";
                         });

TEST_F(ConnectedSessionTest, StopAnswersPendingWithSessionEndedAndSendsNoCancel) {
    ASSERT_TRUE(connect());
    auto query = submit(*sender, "select slow");
    ASSERT_TRUE(conn->expect(Opcode::Query));
    ASSERT_TRUE(sender->send_blocking(Stop{}));

    auto reply = wait_for(query.reply);
    ASSERT_EQ(reply.poll, Poll::Ready);
    EXPECT_EQ(first_error(*reply.value), "Client error: Session ended (gracefully or not)");
    std::vector<ClientFrame> seen;
    EXPECT_TRUE(conn->wait_closed(seen));
    for (const auto& frame : seen) EXPECT_EQ(frame.opcode, Opcode::Ping);
    EXPECT_EQ(status_of(*sender), DriverStatus::Stopped);

    // Restart reconnects and counts tags from 1 again.
    ASSERT_TRUE(sender->send_blocking(Restart{}));
    auto again = peer.accept_authenticated();
    ASSERT_TRUE(again);
    auto ping = again->read_frame();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->opcode, Opcode::Ping);
    EXPECT_EQ(ping->tag, 1u);
}

TEST_F(ConnectedSessionTest, CancelWritesTheQueryGuid) {
    ASSERT_TRUE(connect());
    auto query = submit(*sender, "select forever");
    auto frame = conn->expect(Opcode::Query);
    ASSERT_TRUE(frame);

    CommandSender canceller = *sender;  // as a cancel handle holds one
    ASSERT_TRUE(canceller.send_blocking(Cancel{query.guid}));
    auto cancel = conn->expect(Opcode::Cancel);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->strings(), std::vector<std::string>{query.guid.wire()});
    EXPECT_GT(cancel->tag, frame->tag);
    // The cancel's own answer is dropped; the query still gets its result.
    ASSERT_TRUE(conn->send(cancel_result_frame(cancel->tag, true)));
    ASSERT_TRUE(conn->send(result_frame(frame->tag, {error_part(1, "")})));
    auto reply = wait_for(query.reply);
    ASSERT_EQ(reply.poll, Poll::Ready);
    EXPECT_EQ(first_error(*reply.value), "Runtime error: Canceled");
}

TEST_F(ConnectedSessionTest, DroppingEverySenderEndsAConnectedSession) {
    ASSERT_TRUE(connect());
    std::optional<CommandSender> copy(*sender);
    auto query = submit(*sender, "select 1");
    ASSERT_TRUE(conn->expect(Opcode::Query));
    sender.reset();
    copy.reset();
    auto reply = wait_for(query.reply);
    ASSERT_EQ(reply.poll, Poll::Ready);
    EXPECT_EQ(first_error(*reply.value), "Client error: Session ended (gracefully or not)");
    std::vector<ClientFrame> seen;
    EXPECT_TRUE(conn->wait_closed(seen));
}

TEST_F(SessionTest, NinthStopDuringConnectingWaitsForRoom) {
    ScriptedPeer peer;
    auto sender = start(short_config({peer.address()}));
    auto conn = peer.accept();
    ASSERT_TRUE(conn);
    for (int i = 0; i < 8; ++i) {
        Command stop = Stop{};
        ASSERT_EQ(sender.try_send(stop), SendResult::Sent) << i;
    }
    Command ninth = Stop{};
    ASSERT_EQ(sender.try_send(ninth), SendResult::Full);
    EXPECT_TRUE(std::holds_alternative<Stop>(ninth));
    auto room = std::make_shared<std::promise<void>>();
    auto room_future = room->get_future();
    PlaceInLine<Command> place;
    ASSERT_EQ(sender.send_or_wait(ninth, place, [room] { room->set_value(); }), SendResult::Full);
    EXPECT_EQ(room_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    ASSERT_TRUE(conn->handshake());
    ASSERT_EQ(room_future.wait_for(test::bound(std::chrono::seconds(3))),
              std::future_status::ready);
    EXPECT_EQ(place.poll({}), SendResult::Sent);
    EXPECT_EQ(status_of(sender), DriverStatus::Stopped);
}

TEST_F(ConnectedSessionTest, TraceLinesShowEveryInputInDebugForm) {
    ASSERT_TRUE(connect());
    auto ping = conn->read_frame();
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->opcode, Opcode::Ping);
    ASSERT_TRUE(conn->send(pong_frame(ping->tag)));
    auto query = submit(*sender, "select \"x\"");
    auto frame = conn->expect(Opcode::Query);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(conn->send(result_frame(frame->tag, {error_part(2000, "")})));
    ASSERT_EQ(wait_for(query.reply).poll, Poll::Ready);
    ASSERT_TRUE(sender->send_blocking(Restart{}));
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);

    const auto tag = std::to_string(static_cast<std::uint64_t>(frame->tag));
    EXPECT_TRUE(
        logged(LogLevel::Trace,
               "recv msg :: pong(" + std::to_string(static_cast<std::uint64_t>(ping->tag)) + ")"));
    EXPECT_TRUE(logged(LogLevel::Trace, "recv msg :: result(" + tag + ")"));
    EXPECT_TRUE(logged(LogLevel::Trace, "recv cmd :: Command(Restart)"));
    EXPECT_FALSE(logs_containing({"recv cmd :: Command(Run(Query { guid: " + query.guid.debug() +
                                  ", sql: \"select \\\"x\\\"\" }, "})
                     .empty());
    EXPECT_FALSE(
        logs_containing({"recv cmd :: Receive(TaggedServerMessage(" + tag + ", QueryResult("})
            .empty());
    EXPECT_FALSE(logs_containing({"recv cmd :: Ping"}).empty());
}

}  // namespace
}  // namespace vorn::session::testing
