#include "session/log/logger.hpp"

#include "session/log/log_filter.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

namespace vorn::session {

namespace {

struct InstalledLogger {
    LogFilter filter;
    bool colour = false;
    std::mutex write_mutex;  // one record at a time; reset in a fork's child
};

// Set once, before the sink is published; read by every record.
std::atomic<InstalledLogger*> g_logger{nullptr};
std::atomic<bool> g_installing{false};

std::string_view level_name(proto::LogLevel level) {
    switch (level) {
        case proto::LogLevel::Error:
            return "ERROR";
        case proto::LogLevel::Warn:
            return "WARN";
        case proto::LogLevel::Info:
            return "INFO";
        case proto::LogLevel::Debug:
            return "DEBUG";
        case proto::LogLevel::Trace:
            return "TRACE";
        case proto::LogLevel::Off:
            break;
    }
    return "OFF";
}

std::string_view level_colour(proto::LogLevel level) {
    switch (level) {
        case proto::LogLevel::Error:
            return "\x1b[31m";
        case proto::LogLevel::Warn:
            return "\x1b[33m";
        case proto::LogLevel::Info:
            return "\x1b[32m";
        case proto::LogLevel::Debug:
            return "\x1b[34m";
        case proto::LogLevel::Trace:
            return "\x1b[36m";
        case proto::LogLevel::Off:
            break;
    }
    return "";
}

void write_record(proto::LogLevel level, std::string_view target, std::string_view message) {
    InstalledLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr || !logger->filter.enabled(level, target, message)) return;
    const std::string line =
        format_log_record(std::chrono::system_clock::now(), level, target, message, logger->colour);
    // Straight to the descriptor: stdio's lock of stderr would be one more
    // lock that a fork's child could inherit held.
    std::lock_guard lock(logger->write_mutex);
    for (std::string_view rest = line; !rest.empty();) {
        const auto written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;  // nowhere to write: the record is lost
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The child of a fork has only the forking thread: a record that another
// thread was writing at the fork is never finished there, and its lock would
// stay held. The lock guards no state, so a fresh one is sound.
void reset_write_lock_in_child() {
    if (InstalledLogger* logger = g_logger.load(std::memory_order_acquire)) {
        new (&logger->write_mutex) std::mutex;
    }
}

bool use_colour() {
    const char* style = std::getenv(kLogStyleVariable);
    const std::string_view s = style ? style : "auto";
    if (s == "always") return true;
    if (s == "never") return false;
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

proto::LogLevel verbosity_level(std::uint8_t verbosity) {
    switch (verbosity) {
        case 0:
            return proto::LogLevel::Error;
        case 1:
            return proto::LogLevel::Info;
        case 2:
            return proto::LogLevel::Debug;
        default:
            return proto::LogLevel::Trace;
    }
}

std::string format_log_record(std::chrono::system_clock::time_point when, proto::LogLevel level,
                              std::string_view target, std::string_view message, bool colour) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char stamp[32];
    const auto len = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string out;
    out.reserve(message.size() + target.size() + 40);
    out += '[';
    out.append(stamp, len);
    out += ' ';
    if (colour) out += level_colour(level);
    out += level_name(level);
    if (colour) out += "\x1b[0m";
    out += ' ';
    out += target;
    out += "] ";
    for (std::size_t start = 0;;) {
        const auto nl = message.find('\n', start);
        out += message.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (nl == std::string_view::npos) break;
        out += "\n    ";
        start = nl + 1;
    }
    out += '\n';
    return out;
}

proto::Result<void> install_logger(std::uint8_t verbosity) {
    if (g_installing.exchange(true)) return proto::ErrorReport::make(LoggerAlreadyInstalled{});
    auto logger = std::make_unique<InstalledLogger>();
    std::vector<std::string> invalid;
    if (const char* text = std::getenv(kLogFilterVariable)) {
        logger->filter = LogFilter::parse(text, invalid);
    }
    for (const auto& part : invalid) {
        std::fprintf(stderr, "warning: invalid logging spec '%s', ignoring it\n", part.c_str());
    }
    logger->filter.set_default(verbosity_level(verbosity));
    logger->colour = use_colour();
    const auto max = logger->filter.max_level();
    // Lives for the rest of the process, like the records that refer to it.
    g_logger.store(logger.release(), std::memory_order_release);
    pthread_atfork(nullptr, nullptr, &reset_write_lock_in_child);
    proto::set_log_sink(&write_record, max);
    return {};
}

}  // namespace vorn::session
