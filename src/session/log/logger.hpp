// The process-wide logger behind proto/log.hpp: records go to standard error,
// filtered by level and target. Nothing is logged before it is installed.
#pragma once

#include "proto/log.hpp"
#include "proto/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::session {

// Directives: "level", "target=level" pairs, comma-separated, optionally
// followed by "/regex" to filter messages.
inline constexpr const char* kLogFilterVariable = "VORN_LOG";
// Colouring: "auto" (only on a terminal), "always" or "never".
inline constexpr const char* kLogStyleVariable = "VORN_LOG_STYLE";

// The default level for a verbosity: 0 error, 1 info, 2 debug, 3 and more trace.
proto::LogLevel verbosity_level(std::uint8_t verbosity);

// Installs the logger once per process: the verbosity's level replaces the
// default directive of the filter variable; its other directives stay. A
// second call changes nothing and fails.
proto::Result<void> install_logger(std::uint8_t verbosity);

// "[<timestamp> <LEVEL> <target>] <message>\n", continuation lines indented by
// four blanks.
std::string format_log_record(std::chrono::system_clock::time_point when, proto::LogLevel level,
                              std::string_view target, std::string_view message, bool colour);

struct LoggerAlreadyInstalled {
    std::string display() const {
        return "attempted to set a logger after the logging system was already initialized";
    }
};

}  // namespace vorn::session
