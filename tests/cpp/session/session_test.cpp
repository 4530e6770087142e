// Starting a session and connecting it: configuration checks, fail-over,
// retries, refused credentials and handshakes that go wrong, over loopback.
#include "session/net/session.hpp"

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

// Each row clears the checks before it and fails the next one, so the reported code (0, 1, 2)
// shows which check runs at that point.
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
    // While the handshake is still in progress, the status request stays queued and its slot stays
    // Pending.
    ASSERT_TRUE(sender.send_blocking(Status{std::move(tx)}));
    std::optional<DriverStatus> early;
    EXPECT_EQ(rx.try_take(early), Poll::Pending);

    // The handshake uses tag 41. The auth strings carry the built-in method and then
    // short_config's organisation, user and password.
    auto auth = conn->handshake(41);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->strings(),
              (std::vector<std::string>{"vorn-builtin", "org", "user", kPassword}));
    auto answered = wait_for(rx);
    EXPECT_EQ(answered.value, DriverStatus::Connected);
    EXPECT_TRUE(logged(LogLevel::Info, "Connected to " + peer.address()));
}

// The refused host is tried first. Exactly one warning must name it, and the connection must still
// come up on the second host.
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

// A name with a NUL byte names no host, whatever its text before the NUL
// names: each attempt fails as a name that does not resolve, and the log
// line names the whole host.
TEST_F(SessionTest, HostWithANulByteIsNeverConnectedTo) {
    using namespace std::string_literals;
    ScriptedPeer peer;
    const auto port = peer.address().substr(peer.address().rfind(':') + 1);
    // The s suffix makes std::string keep the NUL and what follows it. A plain literal would stop
    // at the NUL.
    const std::vector<std::string> hosts = {
        "127.0.0.1\0.invalid:"s + port, "localhost\0evil.example:"s + port, "127.0.0.1\0:"s + port};
    auto sender = start(short_config(hosts));
    // Once every host has failed, the status is NoHosts, and the peer must see no connection at
    // all.
    EXPECT_EQ(status_of(sender), DriverStatus::NoHosts);
    EXPECT_FALSE(peer.has_pending_connection(std::chrono::milliseconds(100)));
    for (const auto& host : hosts) {
        EXPECT_EQ(logs_containing({"Connection attempt to " + host + " failed: ", "Host not found"})
                      .size(),
                  1u)
            << host.size();
    }
}

TEST_F(SessionTest, RetryCountZeroMeansOneAttemptAndNoPause) {
    ScriptedPeer peer;
    auto config = short_config({peer.address()});
    // With no retries, a pause of 1000 s would only show up as a hang, so the test proves no pause
    // happens.
    config.connect_backoff_base = Duration::from_secs(1000);  // a pause would hang the test
    auto sender = start(config);
    auto conn = peer.accept();
    ASSERT_TRUE(conn);
    // Closing the accepted socket ends the only attempt before any handshake.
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
    // Five retries are allowed, yet the auth failure must stop every further attempt, including
    // the one to the second host.
    config.connect_max_retry_count = 5;
    auto sender = start(config);
    auto conn = refusing.accept();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->send(auth_challenge_frame(5)));
    ASSERT_TRUE(conn->expect(Opcode::Auth));
    // The error frame answers the auth under the challenge's tag 5, which the session reports as
    // AuthFailed.
    ASSERT_TRUE(conn->send(error_frame(5)));

    EXPECT_EQ(status_of(sender), DriverStatus::AuthFailed);
    EXPECT_FALSE(other.has_pending_connection(std::chrono::milliseconds(100)));
    EXPECT_TRUE(logged(LogLevel::Error, "Connect fatally failed: AuthFailed"));
    // Stop in Idle keeps the status.
    ASSERT_TRUE(sender.send_blocking(Stop{}));
    EXPECT_EQ(status_of(sender), DriverStatus::AuthFailed);

    // Restart tries the hosts again from the first, so the refusing peer now plays a full
    // handshake.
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
    // The accepted silent connection is kept open in quiet, so the client sees no data rather than
    // a close, and only the 200 ms connect timeout moves it on.
    auto quiet = silent.accept();
    ASSERT_TRUE(quiet);
    auto conn = good.accept_authenticated();
    ASSERT_TRUE(conn);
    EXPECT_EQ(status_of(sender), DriverStatus::Connected);
    EXPECT_TRUE(
        logged(LogLevel::Warn, "Connection attempt timed out for host " + silent.address()));
}

// name becomes the test's name suffix, play acts out the bad server on the first host's
// connection, and reported is the text the warning must contain.
struct Misbehaviour {
    const char* name;
    void (*play)(PeerConnection&);
    const char* reported;
};

class HandshakeMisbehaviour : public SessionTest,
                              public ::testing::WithParamInterface<Misbehaviour> {};

// The session must drop only the bad attempt, connect to the second host, and log exactly one
// warning naming the first.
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
                                       // Success comes under tag 4 after a challenge under tag 3,
                                       // so it matches no request.
                                       c.send(auth_challenge_frame(3));
                                       c.expect(Opcode::Auth);
                                       c.send(auth_success_frame(4));
                                   },
                                   "Unexpected response message: auth_success"},
                      Misbehaviour{"ResultInsteadOfSuccess",
                                   [](PeerConnection& c) {
                                       c.send(auth_challenge_frame(3));
                                       c.expect(Opcode::Auth);
                                       // A result frame arrives where the auth success should be.
                                       c.send(cancel_result_frame(3, true));
                                   },
                                   "Unexpected response message: result"},
                      Misbehaviour{"CloseMidFrame",
                                   [](PeerConnection& c) {
                                       // Only the first ten bytes of the challenge are sent before
                                       // the socket closes, so the client's read ends inside a
                                       // frame and is reported as a failed receive.
                                       auto frame = auth_challenge_frame(3);
                                       frame.resize(10);
                                       c.send(frame);
                                       c.close();
                                   },
                                   "Recv failed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vorn::session::testing
