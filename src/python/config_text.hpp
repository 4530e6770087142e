// The text form of a SessionConfig (its repr and str) and its value formats.
#pragma once

#include <string>

#include "session/core/session_config.hpp"

namespace vorn::py {

// "3s", "100ms", "1.5µs", "2.000000001s", "0ns".
std::string format_duration(const session::Duration& d);
// Shortest round-trip text, always with a fraction: "2.0", "1.5", "1e16", "inf".
std::string format_factor(double value);
// SessionConfig { hosts: [...], auth: ..., ... retry_queries_on_reconnect: false }
std::string session_config_text(const session::SessionConfig& config);

}  // namespace vorn::py
