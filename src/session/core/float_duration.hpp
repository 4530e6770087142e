// Conversion of float seconds (the unit of the Python setters and the ADBC
// options) to a Duration.
#pragma once

#include <variant>

#include "session/core/session_config.hpp"

namespace vorn::session {

enum class FloatDurationError {
    Negative,    // "cannot convert float seconds to Duration: value is negative"
    TooBigOrNaN  // "cannot convert float seconds to Duration: value is either too big or NaN"
};

const char* float_duration_message(FloatDurationError error);

// Whole seconds plus the fraction rounded to the nearest nanosecond (ties to
// even), computed exactly from the binary value; -0.0 is zero.
std::variant<Duration, FloatDurationError> duration_from_secs(double secs);

}  // namespace vorn::session
