// Collects every log record of the process in memory (instead of the real
// logger), so tests can look for the exact lines a session wrote.
#pragma once

#include "proto/log.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vorn::session::testing {

struct LogRecord {
    proto::LogLevel level;
    std::string target;
    std::string message;
};

// Installs the capturing sink at trace level (once per process).
void capture_logs();
std::vector<LogRecord> captured_logs();
// Records whose message contains every one of the given pieces.
std::vector<LogRecord> logs_containing(std::initializer_list<std::string_view> pieces);

}  // namespace vorn::session::testing
