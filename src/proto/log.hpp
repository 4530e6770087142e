// A tiny logging facade. The real logger installs a sink later; until then the
// maximum level is Off and no log statement formats anything.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::proto {

enum class LogLevel : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// Receives every record whose level passed the maximum level; per-target
// filtering is the sink's business.
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs the process-wide sink and the maximum level (Off disables logging).
// A null sink disables logging whatever the level.
void set_log_sink(LogSink sink, LogLevel max_level);
// Changes only the maximum level of the installed sink.
void set_log_max_level(LogLevel max_level);
LogLevel log_max_level();

inline constexpr std::string_view kProtoLogTarget = "kestrun_types::proto::v1";

namespace detail {
extern std::atomic<std::uint8_t> g_log_max_level;
void emit_log(LogLevel level, std::string_view target, std::string_view message);
}  // namespace detail

// Cheap check: one relaxed atomic load.
inline bool log_enabled(LogLevel level, std::string_view /*target*/ = {}) {
    const auto max = detail::g_log_max_level.load(std::memory_order_relaxed);
    return level != LogLevel::Off && static_cast<std::uint8_t>(level) <= max;
}

template <class... A>
void log(LogLevel level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (!log_enabled(level, target)) {
        return;
    }
    const std::string message = fmt::format(format, std::forward<A>(args)...);
    detail::emit_log(level, target, message);
}

}  // namespace vorn::proto
