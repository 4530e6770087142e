// The configuration record of a session, shared by the Python builder and the
// session task (which keeps a private copy for its whole life).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::session {

// Durations are held as whole seconds and nanoseconds so that any value up to
// 2^64 seconds can be stored; arithmetic on them saturates instead of wrapping.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // always below 1'000'000'000

    static constexpr Duration from_secs(std::uint64_t s) { return Duration{s, 0}; }
    static constexpr Duration from_millis(std::uint64_t ms) {
        return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
    }
    friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

struct BasicAuth {
    std::string org;
    std::string user;
    std::string pwd;
};

struct SessionConfig {
    std::vector<std::string> hosts;
    std::optional<BasicAuth> auth;
    std::optional<std::uint32_t> connect_max_retry_count = 3;
    Duration connect_timeout = Duration::from_secs(3);
    Duration connect_backoff_base = Duration::from_millis(100);
    double connect_backoff_factor = 2.0;
    Duration connect_backoff_max = Duration::from_secs(30);
    Duration keepalive_timeout = Duration::from_secs(15);
    Duration ping_interval = Duration::from_secs(10);
    bool randomize_host_order = false;
    bool retry_queries_on_reconnect = false;
};

}  // namespace vorn::session
