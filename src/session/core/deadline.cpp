#include "session/core/deadline.hpp"

#include <cmath>
#include <limits>

namespace vorn::session {

Clock::duration to_clock_duration(Duration d) {
    using Rep = Clock::duration::rep;
    constexpr auto kRepMax = std::numeric_limits<Rep>::max();
    constexpr auto kPerSec = Clock::period::den / Clock::period::num;
    static_assert(Clock::period::num == 1 && kPerSec == 1'000'000'000,
                  "the steady clock counts nanoseconds");
    // Checked before multiplying so that secs times kPerSec cannot overflow the signed count. With
    // a 64-bit count the limit is 9223372036 seconds.
    if (d.secs > static_cast<std::uint64_t>(kRepMax / kPerSec)) return Clock::duration::max();
    const auto whole = static_cast<Rep>(d.secs) * kPerSec;
    if (whole > kRepMax - static_cast<Rep>(d.nanos)) return Clock::duration::max();
    return Clock::duration(whole + static_cast<Rep>(d.nanos));
}

Clock::time_point deadline_after(Clock::time_point now, Duration d) {
    const auto span = to_clock_duration(d);
    // Comparing against the room left above now keeps the time point addition from overflowing.
    if (span > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + span;
}

bool operator<(const Duration& a, const Duration& b) {
    return a.secs < b.secs || (a.secs == b.secs && a.nanos < b.nanos);
}

Duration min(Duration a, Duration b) {
    return b < a ? b : a;
}

Duration scale(Duration d, double factor) {
    // A zero duration stays zero whatever the factor, even NaN or infinity.
    if (d.secs == 0 && d.nanos == 0) return d;
    const double secs = (static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9) * factor;
    // 2^64 seconds and more do not fit; NaN fails the comparison as well.
    if (!(secs < 18446744073709551616.0)) return kMaxDuration;
    if (secs <= 0.0) return Duration{};
    double whole = std::floor(secs);
    // Rounding can carry: 1.9999999997 s gives a whole of 1 and 1e9 nanoseconds, which becomes 2 s
    // and 0 ns.
    double nanos = std::nearbyint((secs - whole) * 1e9);
    if (nanos >= 1e9) {
        whole += 1.0;
        nanos -= 1e9;
    }
    // The carry can push the whole seconds up to 2^64, so the bound is checked a second time.
    if (!(whole < 18446744073709551616.0)) return kMaxDuration;
    return Duration{static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(nanos)};
}

}  // namespace vorn::session
