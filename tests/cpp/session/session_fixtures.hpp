// The fixtures of the session suites: a session on a scripted peer, with its
// log lines captured, and helpers to look for a log line.
#pragma once

#include "log_capture.hpp"
#include "scaled_bound.hpp"
#include "scripted_peer.hpp"
#include "session/net/session.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vorn::session::testing {

// The frames and log levels the session suites script and check.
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
inline Bytes sql_echo(const ClientFrame& query) {
    return proto::testing::result_frame(query.tag,
                                        {proto::testing::error_part(3000, query.strings().at(0))});
}

inline bool logged(proto::LogLevel level, const std::string& message) {
    const auto logs = captured_logs();
    return std::any_of(logs.begin(), logs.end(), [&](const LogRecord& r) {
        return r.level == level && r.target == "vorn_driver::v1" && r.message == message;
    });
}

// The same, for a line that the worker may still be about to log.
inline bool logged_soon(proto::LogLevel level, const std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(3));
    while (!logged(level, message)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vorn::session::testing
