// Helpers for driving a session from a test: a configuration with short
// times, bounded waits on reply slots, and command shortcuts.
#pragma once

#include "proto/guid.hpp"
#include "proto/server_message.hpp"
#include "scaled_bound.hpp"
#include "session/core/session_config.hpp"
#include "session/net/command_sender.hpp"
#include "session/sync/oneshot.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::session::testing {

// The session suites check that this text never appears in a captured log line.
inline constexpr const char* kPassword = "s3cret-pw";

inline SessionConfig short_config(std::vector<std::string> hosts) {
    SessionConfig config;
    config.hosts = std::move(hosts);
    config.auth = BasicAuth{"org", "user", kPassword};
    // Zero retries means one attempt per host and no backoff pause, as
    // RetryCountZeroMeansOneAttemptAndNoPause checks.
    config.connect_max_retry_count = 0;
    config.connect_timeout = Duration::from_secs(10);
    config.connect_backoff_base = Duration::from_millis(10);
    config.connect_backoff_max = Duration::from_millis(50);
    // Keepalive and ping times of 30 s are long next to the 3 s waits the tests bound their steps
    // with.
    config.keepalive_timeout = Duration::from_secs(30);
    config.ping_interval = Duration::from_secs(30);
    return config;
}

template <class T>
struct Waited {
    Poll poll;  // Pending means the wait timed out
    std::optional<T> value;
};

// Waits through the callback path, bounded in time.
template <class T>
Waited<T> wait_for(OneshotReceiver<T>& receiver,
                   std::chrono::milliseconds timeout = test::bound(std::chrono::seconds(3))) {
    // The callback holds its own copy of the shared_ptr, so the promise outlives this call even
    // when the wait times out and on_ready fires later.
    auto ready = std::make_shared<std::promise<void>>();
    auto future = ready->get_future();
    receiver.on_ready([ready] { ready->set_value(); });
    if (future.wait_for(timeout) != std::future_status::ready) return {Poll::Pending, {}};
    Waited<T> out{Poll::Pending, {}};
    // try_take runs only after the callback fired, so a Pending result here comes only from the
    // time-out branch.
    out.poll = receiver.try_take(out.value);
    return out;
}

inline std::optional<DriverStatus> status_of(
    CommandSender& sender,
    std::chrono::milliseconds timeout = test::bound(std::chrono::seconds(3))) {
    auto [tx, rx] = make_oneshot<DriverStatus>();
    // Returns nullopt when the command cannot be queued or no answer comes in time.
    if (!sender.send_blocking(Status{std::move(tx)})) return std::nullopt;
    auto waited = wait_for(rx, timeout);
    return waited.value;
}

struct Submitted {
    proto::Guid guid;
    OneshotReceiver<proto::MultiResult> reply;
};

inline Submitted submit(CommandSender& sender, std::string sql) {
    auto query = proto::make_query(std::move(sql));
    auto [tx, rx] = make_oneshot<proto::MultiResult>();
    // The guid is copied before the query is moved into the Run command.
    const proto::Guid guid = query->guid;
    sender.send_blocking(Run{std::move(*query), std::move(tx)});
    return {guid, std::move(rx)};
}

// The display of the first part when it is an error, else "".
inline std::string first_error(const proto::MultiResult& result) {
    // An empty result and a first part that is not an error both give "".
    if (result.parts.empty()) return "";
    if (auto* error = std::get_if<proto::QueryError>(&result.parts.front()))
        return error->display();
    return "";
}

}  // namespace vorn::session::testing
