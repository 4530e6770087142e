/*
 * Captures log records in memory. A sink appends each record to a process-wide vector under a
 * mutex. Readers copy a snapshot under the same lock, so any filtering runs without holding it.
 */
#include "log_capture.hpp"

#include <mutex>

namespace vorn::session::testing {

namespace {

std::mutex g_mutex;
std::vector<LogRecord> g_records;

void capture(proto::LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mutex);
    g_records.push_back({level, std::string(target), std::string(message)});
}

}  // namespace

void capture_logs() {
    static std::once_flag once;
    // call_once installs the sink a single time even when several tests or threads call this;
    // later calls do nothing.
    std::call_once(once, [] { proto::set_log_sink(&capture, proto::LogLevel::Trace); });
}

std::vector<LogRecord> captured_logs() {
    std::lock_guard lock(g_mutex);
    return g_records;
}

std::vector<LogRecord> logs_containing(std::initializer_list<std::string_view> pieces) {
    std::vector<LogRecord> out;
    for (auto& record : captured_logs()) {
        bool all = true;
        // A record is kept only if it contains every piece; an empty list keeps all records.
        for (auto piece : pieces) all = all && record.message.find(piece) != std::string::npos;
        if (all) out.push_back(std::move(record));
    }
    return out;
}

}  // namespace vorn::session::testing
