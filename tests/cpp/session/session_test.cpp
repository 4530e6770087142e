#include "session/net/session.hpp"

#include "log_capture.hpp"
#include "scripted_peer.hpp"
#include "session/net/runtime.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace vorn::session::testing {
namespace {

using proto::LogLevel;
using proto::testing::auth_challenge_frame;
using proto::testing::auth_success_frame;
using proto::testing::cancel_result_frame;
using proto::testing::error_frame;
using proto::testing::error_part;
using proto::testing::pong_frame;
using proto::testing::result_frame;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { capture_logs(); }
    void TearDown() override {
        // Whatever happened, the credentials never reach a log line.
        for (const auto& record : captured_logs()) {
            EXPECT_EQ(record.message.find(kPassword), std::string::npos) << record.message;
        }
    }

    CommandSender start(const SessionConfig& config) {
        auto started = start_session(config);
        EXPECT_TRUE(started);
        return std::move(started.value());
    }
};

// A session on the fixture's peer, past the handshake: the preamble of every
// test that starts from a connected session.
class ConnectedSessionTest : public SessionTest {
  protected:
    void TearDown() override {
        // The session ends before its log lines are checked.
        conn.reset();
        sender.reset();
        SessionTest::TearDown();
    }

    ::testing::AssertionResult connect() { return connect(short_config({peer.address()})); }

    // Starts a session with this configuration and plays the server's side
    // of the handshake on the first connection that reaches the peer.
    ::testing::AssertionResult connect(const SessionConfig& config) {
        auto started = start_session(config);
        if (!started) return ::testing::AssertionFailure() << started.error().text;
        sender.emplace(std::move(started.value()));
        conn = peer.accept_authenticated();
        if (!conn) return ::testing::AssertionFailure() << "no handshake with " << peer.address();
        return ::testing::AssertionSuccess();
    }

    ScriptedPeer peer;
    std::optional<CommandSender> sender;
    std::unique_ptr<PeerConnection> conn;
};

// A runtime error whose text is the query's SQL, so each caller can tell its
// answer from the others'.
Bytes sql_echo(const ClientFrame& query) {
    return result_frame(query.tag, {error_part(3000, query.strings().at(0))});
}

bool logged(LogLevel level, const std::string& message) {
    const auto logs = captured_logs();
    return std::any_of(logs.begin(), logs.end(), [&](const LogRecord& r) {
        return r.level == level && r.target == "vorn_driver::v1" && r.message == message;
    });
}

// The same, for a line that the worker may still be about to log.
bool logged_soon(LogLevel level, const std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!logged(level, message)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(StartSession, ChecksTheConfigurationInOrder) {
    struct Case {
        std::vector<std::string> hosts;
        bool with_auth;
        double factor;
        int code;
        std::string_view text;
    };
    const Case cases[] = {
        {{}, false, 0.5, 0, "No host servers were given"},
        {{"h:1"}, false, 0.5, 1, "No authentication method specified"},
        {{"h:1"}, true, 0.999, 2, "Invalid connect backoff factor"},
    };
    for (const auto& c : cases) {
        SessionConfig config;
        config.hosts = c.hosts;
        if (c.with_auth) config.auth = BasicAuth{"o", "u", "p"};
        config.connect_backoff_factor = c.factor;
        auto started = start_session(config);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_EQ(started.error().text, c.text);
    }
}

TEST_F(SessionTest, ConnectsAndStatusWaitsUntilConnectingEnds) {
    ScriptedPeer peer;
    auto sender = start(short_config({peer.address()}));
    auto conn = peer.accept();
    ASSERT_TRUE(conn);

    // Connecting does not read the queue, so the answer waits for the handshake.
    auto [tx, rx] = make_oneshot<DriverStatus>();
    ASSERT_TRUE(sender.send_blocking(Status{std::move(tx)}));
    std::optional<DriverStatus> early;
    EXPECT_EQ(rx.try_take(early), Poll::Pending);

    auto auth = conn->handshake(41);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->strings(),
              (std::vector<std::string>{"vorn-builtin", "org", "user", kPassword}));
    auto answered = wait_for(rx);
    EXPECT_EQ(answered.value, DriverStatus::Connected);
    EXPECT_TRUE(logged(LogLevel::Info, "Connected to " + peer.address()));
}

TEST_F(ConnectedSessionTest, FailsOverToTheSecondHost) {
    const auto dead = refused_address();
    ASSERT_TRUE(connect(short_config({dead, peer.address()})));
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);
    auto warnings =
        logs_containing({"Connection attempt to " + dead + " failed: ", "Connect failed"});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warn);
    // Each frame names the place that added it, relative to the source tree.
    EXPECT_NE(warnings[0].message.find("Connect failed, at src/session/net/connect_attempt.cpp:"),
              std::string::npos)
        << warnings[0].message;
}

TEST_F(ConnectedSessionTest, HostNamesAreLookedUp) {
    const auto port = peer.address().substr(peer.address().rfind(':') + 1);
    ASSERT_TRUE(connect(short_config({"localhost:" + port})));
    EXPECT_EQ(status_of(*sender), DriverStatus::Connected);
}

TEST_F(SessionTest, RetryCountZeroMeansOneAttemptAndNoPause) {
    ScriptedPeer peer;
    auto config = short_config({peer.address()});
    config.connect_backoff_base = Duration::from_secs(1000);  // a pause would hang the test
    auto sender = start(config);
    auto conn = peer.accept();
    ASSERT_TRUE(conn);
    conn->close();
    EXPECT_EQ(status_of(sender), DriverStatus::NoHosts);
    EXPECT_FALSE(peer.has_pending_connection(std::chrono::milliseconds(100)));
    // Idle: queries end at once.
    auto query = submit(sender, "select 1");
    auto reply = wait_for(query.reply);
    ASSERT_EQ(reply.poll, Poll::Ready);
    EXPECT_EQ(first_error(*reply.value), "Client error: Session ended (gracefully or not)");
}

TEST_F(SessionTest, AuthFailedStopsTryingHostsUntilRestart) {
    ScriptedPeer refusing, other;
    auto config = short_config({refusing.address(), other.address()});
    config.connect_max_retry_count = 5;
    auto sender = start(config);
    auto conn = refusing.accept();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->send(auth_challenge_frame(5)));
    ASSERT_TRUE(conn->expect(Opcode::Auth));
    ASSERT_TRUE(conn->send(error_frame(5)));

    EXPECT_EQ(status_of(sender), DriverStatus::AuthFailed);
    EXPECT_FALSE(other.has_pending_connection(std::chrono::milliseconds(100)));
    EXPECT_TRUE(logged(LogLevel::Error, "Connect fatally failed: AuthFailed"));
    // Stop in Idle keeps the status.
    ASSERT_TRUE(sender.send_blocking(Stop{}));
    EXPECT_EQ(status_of(sender), DriverStatus::AuthFailed);

    ASSERT_TRUE(sender.send_blocking(Restart{}));
    auto again = refusing.accept_authenticated();
    ASSERT_TRUE(again);
    EXPECT_EQ(status_of(sender), DriverStatus::Connected);
}

TEST_F(SessionTest, SilentServerIsAbandonedAfterConnectTimeout) {
    ScriptedPeer silent, good;
    auto config = short_config({silent.address(), good.address()});
    config.connect_timeout = Duration::from_millis(200);
    auto sender = start(config);
    auto quiet = silent.accept();
    ASSERT_TRUE(quiet);
    auto conn = good.accept_authenticated();
    ASSERT_TRUE(conn);
    EXPECT_EQ(status_of(sender), DriverStatus::Connected);
    EXPECT_TRUE(
        logged(LogLevel::Warn, "Connection attempt timed out for host " + silent.address()));
}

struct Misbehaviour {
    const char* name;
    void (*play)(PeerConnection&);
    const char* reported;
};

class HandshakeMisbehaviour : public SessionTest,
                              public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(HandshakeMisbehaviour, EndsOnlyThatAttempt) {
    ScriptedPeer bad, good;
    auto sender = start(short_config({bad.address(), good.address()}));
    auto conn = bad.accept();
    ASSERT_TRUE(conn);
    GetParam().play(*conn);
    auto next = good.accept_authenticated();
    ASSERT_TRUE(next);
    EXPECT_EQ(status_of(sender), DriverStatus::Connected);
    auto warnings = logs_containing(
        {"Connection attempt to " + bad.address() + " failed: 0: ", GetParam().reported});
    EXPECT_EQ(warnings.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Session, HandshakeMisbehaviour,
    ::testing::Values(Misbehaviour{"PongBeforeChallenge",
                                   [](PeerConnection& c) { c.send(pong_frame(3)); },
                                   "Unexpected response message: auth challenge"},
                      Misbehaviour{"SuccessUnderAnotherTag",
                                   [](PeerConnection& c) {
                                       c.send(auth_challenge_frame(3));
                                       c.expect(Opcode::Auth);
                                       c.send(auth_success_frame(4));
                                   },
                                   "Unexpected response message: auth_success"},
                      Misbehaviour{"ResultInsteadOfSuccess",
                                   [](PeerConnection& c) {
                                       c.send(auth_challenge_frame(3));
                                       c.expect(Opcode::Auth);
                                       c.send(cancel_result_frame(3, true));
                                   },
                                   "Unexpected response message: result"},
                      Misbehaviour{"CloseMidFrame",
                                   [](PeerConnection& c) {
                                       auto frame = auth_challenge_frame(3);
                                       frame.resize(10);
                                       c.send(frame);
                                       c.close();
                                   },
                                   "Recv failed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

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
        ASSERT_EQ(caller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
    ASSERT_EQ(room_future.wait_for(std::chrono::seconds(3)), std::future_status::ready);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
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
                auto reply = wait_for(query.reply, std::chrono::seconds(10));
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
