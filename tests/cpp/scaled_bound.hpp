// Bounds of the waits in the C++ suites. Each is far above the slowest honest
// run on a plain build, so that a loaded machine is not taken for a hang; the
// sanitized trees run several times slower, and scale it as the Python suite
// scales its children's bounds (tests/python/child_process.py).
#pragma once

#include <chrono>

namespace vorn::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

// A bound of `plain` on a plain build, scaled for this one.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> bound(std::chrono::duration<Rep, Period> plain) {
    return plain * kSlowdown;
}

}  // namespace vorn::test
