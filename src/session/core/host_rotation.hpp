// The order of hosts in a connection round and the back-off between rounds.
// Both derive from one seed per round, so they are pure and testable.
#pragma once

#include "session/core/session_config.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::session {

// The sub-second part of the wall clock in nanoseconds (0 for a clock before
// the epoch).
std::uint32_t round_seed();

// Indexes 0..n-1; when shuffled (n >= 2), for i from n down to 2 position i-1
// swaps with position seed mod i.
std::vector<std::size_t> host_order(std::size_t n, std::uint32_t seed, bool shuffle);

// back-off x (1 + 0.25 x (seed / 10^9 - 0.5)), so between 0.875 and 1.125 of it.
Duration jittered(Duration backoff, std::uint32_t seed);

// The growing pause between failed rounds.
class Backoff {
  public:
    Backoff(Duration base, double factor, Duration max)
        : current_(base), factor_(factor), max_(max) {}

    Duration current() const { return current_; }
    // The ceiling applies only when the pause grows, so a base above the
    // maximum is used once as it is.
    void grow();

  private:
    Duration current_;
    double factor_;
    Duration max_;
};

}  // namespace vorn::session
