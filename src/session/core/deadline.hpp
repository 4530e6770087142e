// Time arithmetic on configured durations. A configuration may hold up to 2^64
// seconds, far beyond the clock's range, so everything saturates: a deadline
// that cannot be represented is the clock's maximum, which means never.
#pragma once

#include "session/core/session_config.hpp"

#include <chrono>

namespace vorn::session {

using Clock = std::chrono::steady_clock;

constexpr Duration kMaxDuration{~std::uint64_t{0}, 999'999'999};

// The duration on the clock's scale, saturated at the clock's maximum.
Clock::duration to_clock_duration(Duration d);
// now + d, saturated at the clock's maximum time point.
Clock::time_point deadline_after(Clock::time_point now, Duration d);

bool operator<(const Duration& a, const Duration& b);
Duration min(Duration a, Duration b);
// d x factor through seconds as a double, rounded to the nearest nanosecond;
// too large (or not a number) gives the largest duration.
Duration scale(Duration d, double factor);

}  // namespace vorn::session
