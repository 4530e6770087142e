// Exact float-seconds to Duration conversion.
#include "session/core/float_duration.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn::session {

// Any value other than Negative gets the too-big-or-NaN text.
const char* float_duration_message(FloatDurationError error) {
    return error == FloatDurationError::Negative
               ? "cannot convert float seconds to Duration: value is negative"
               : "cannot convert float seconds to Duration: value is either too big or NaN";
}

std::variant<Duration, FloatDurationError> duration_from_secs(double secs) {
    // -0.0 compares equal to 0.0, so it passes this check and comes out as zero below.
    if (secs < 0.0) return FloatDurationError::Negative;
    // NaN fails the negative check, so it is caught here by isfinite.
    if (!std::isfinite(secs) || secs >= 18446744073709551616.0)
        return FloatDurationError::TooBigOrNaN;
    if (secs == 0.0) return Duration{};

    // secs = mantissa * 2^exp with an integer mantissa below 2^53.
    int exp2 = 0;
    const double frac = std::frexp(secs, &exp2);  // secs = frac * 2^exp2, frac in [0.5, 1)
    // Scaling frac by 2^53 is exact and gives the full significand as an integer. For example, 3.0
    // is 0.75 times 2^2, so the mantissa is 0.75 times 2^53 and exp is -51, which leaves a whole
    // of 3.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    const int exp = exp2 - 53;
    if (exp >= 0) return Duration{mantissa << exp, 0};  // an integer below 2^64

    const int shift = -exp;
    // Beyond 2^-98 the value is far below half a nanosecond.
    if (shift > 98) return Duration{};
    __extension__ typedef unsigned __int128 u128;
    const std::uint64_t whole = shift >= 64 ? 0 : mantissa >> shift;
    // At shifts of 64 or more the whole mantissa is fraction. Below that, the mask keeps only the
    // bits under the binary point.
    const u128 fraction = shift >= 64 ? u128{mantissa} : u128{mantissa & ((1ULL << shift) - 1)};
    const u128 scaled = fraction * 1'000'000'000u;  // below 2^83
    u128 nanos = scaled >> shift;
    const u128 rest = scaled & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    // Round half to even: the dropped bits are compared with half a nanosecond, and an exact tie
    // rounds up only when nanos is odd.
    if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
    // Rounding up from 999999999 carries into the next whole second.
    if (nanos == 1'000'000'000u) return Duration{whole + 1, 0};
    return Duration{whole, static_cast<std::uint32_t>(nanos)};
}

}  // namespace vorn::session
