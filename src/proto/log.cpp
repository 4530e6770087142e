#include "proto/log.hpp"

namespace vorn::proto {

namespace detail {
std::atomic<std::uint8_t> g_log_max_level{0};
}  // namespace detail

namespace {
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
    g_sink.store(sink, std::memory_order_release);
    const auto level = sink == nullptr ? LogLevel::Off : max_level;
    detail::g_log_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_release);
}

void set_log_max_level(LogLevel max_level) {
    if (g_sink.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    detail::g_log_max_level.store(static_cast<std::uint8_t>(max_level), std::memory_order_release);
}

LogLevel log_max_level() {
    return static_cast<LogLevel>(detail::g_log_max_level.load(std::memory_order_relaxed));
}

void detail::emit_log(LogLevel level, std::string_view target, std::string_view message) {
    if (const LogSink sink = g_sink.load(std::memory_order_acquire)) {
        sink(level, target, message);
    }
}

}  // namespace vorn::proto
