/*
 * Derives per-round randomness from one seed. round_seed() reads the sub-second wall clock,
 * host_order() shuffles indexes with the seed, and jittered() scales the back-off with it. Backoff
 * keeps the pause that grows between rounds.
 */
#include "session/core/host_rotation.hpp"

#include "session/core/deadline.hpp"

#include <chrono>
#include <numeric>
#include <utility>

namespace vorn::session {

std::uint32_t round_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // Always below 10^9, which keeps the jitter factor below 1.125.
    return static_cast<std::uint32_t>(nanos % 1'000'000'000);
}

std::vector<std::size_t> host_order(std::size_t n, std::uint32_t seed, bool shuffle) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shuffle && n >= 2) {
        // Example with n = 3: seed 5 swaps (2,2) then (1,1), leaving 0 1 2, while seed 4 swaps
        // (2,1) then (1,0), giving 2 0 1.
        for (std::size_t i = n; i >= 2; --i) std::swap(order[i - 1], order[seed % i]);
    }
    return order;
}

Duration jittered(Duration backoff, std::uint32_t seed) {
    // Example: seed 0 gives a factor of 0.875, and seed 500000000 gives 1.0.
    const double jitter = 1.0 + 0.25 * (static_cast<double>(seed) / 1e9 - 0.5);
    return scale(backoff, jitter);
}

void Backoff::grow() {
    current_ = min(scale(current_, factor_), max_);
}

}  // namespace vorn::session
