/*
 * Checks the timing and ordering helpers used between connection attempts: a seeded order of
 * hosts, jitter spread around a backoff, a backoff that grows up to a ceiling, and arithmetic that
 * saturates when durations are scaled or turned into clock deadlines. Each helper is called with
 * fixed inputs and compared against exact outputs.
 */
#include "session/core/host_rotation.hpp"

#include "session/core/deadline.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <limits>

namespace vorn::session {
namespace {

struct OrderCase {
    std::size_t hosts;
    std::uint32_t seed;
    bool shuffle;
    std::vector<std::size_t> expected;
};

class HostOrder : public ::testing::TestWithParam<OrderCase> {};

// The result is an order of the indices 0 to hosts - 1 fixed by the seed; with shuffle off it
// stays in index order, and zero or one host gives the trivial order.
TEST_P(HostOrder, FollowsTheSeededSwaps) {
    const auto& c = GetParam();
    EXPECT_EQ(host_order(c.hosts, c.seed, c.shuffle), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rotation, HostOrder,
                         ::testing::Values(OrderCase{3, 7, true, {0, 2, 1}},
                                           OrderCase{3, 0, true, {1, 2, 0}},
                                           OrderCase{3, 7, false, {0, 1, 2}},
                                           OrderCase{1, 5, true, {0}}, OrderCase{0, 5, true, {}},
                                           OrderCase{2, 4, true, {1, 0}},
                                           OrderCase{2, 999'999'999, true, {0, 1}}),
                         [](const auto& c) {
                             // Builds each case's name from the host count and the seed, plus a
                             // suffix when shuffle is off; the two cases with three hosts and seed
                             // 7 differ only by that suffix.
                             return std::to_string(c.param.hosts) + "_hosts_seed_" +
                                    std::to_string(c.param.seed) +
                                    (c.param.shuffle ? "" : "_in_order");
                         });

// The second argument, out of 1e9, maps linearly onto 0.875 to 1.125 times the backoff: 0 gives
// 875 ms, 500000000 gives the backoff unchanged, and 999999999 gives 1.125 s once rounded.
TEST(Jitter, SpansAQuarterAroundTheBackoff) {
    const Duration second = Duration::from_secs(1);
    EXPECT_EQ(jittered(second, 0), (Duration{0, 875'000'000}));
    EXPECT_EQ(jittered(second, 500'000'000), second);
    EXPECT_EQ(jittered(second, 999'999'999),
              (Duration{1, 125'000'000}));  // rounded to the nearest ns
}

// Starting at 100 ms and doubling under a 300 ms ceiling, 200 would grow to 400 and is cut to 300,
// then stays there.
TEST(Backoff, GrowsToTheCeilingWhichAppliesOnlyWhenGrowing) {
    Backoff growing(Duration::from_millis(100), 2.0, Duration::from_millis(300));
    std::vector<Duration> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(growing.current());
        growing.grow();
    }
    EXPECT_EQ(seen,
              (std::vector<Duration>{Duration::from_millis(100), Duration::from_millis(200),
                                     Duration::from_millis(300), Duration::from_millis(300)}));

    // A start above the ceiling is kept until the first grow, which brings it down to the ceiling.
    Backoff above(Duration::from_secs(10), 2.0, Duration::from_secs(1));
    EXPECT_EQ(above.current(), Duration::from_secs(10));
    above.grow();
    EXPECT_EQ(above.current(), Duration::from_secs(1));

    // A factor of 1 leaves the backoff where it was.
    Backoff flat(Duration::from_millis(100), 1.0, Duration::from_secs(30));
    flat.grow();
    EXPECT_EQ(flat.current(), Duration::from_millis(100));
}

// Doubling 2^63 seconds would not fit a 64-bit seconds count, so the result stops at kMaxDuration;
// zero times infinity stays zero.
TEST(Scale, SaturatesInsteadOfWrapping) {
    const Duration huge{std::uint64_t{1} << 63, 0};
    EXPECT_EQ(scale(huge, 2.0), kMaxDuration);
    EXPECT_EQ(scale(huge, std::numeric_limits<double>::infinity()), kMaxDuration);
    EXPECT_EQ(scale(Duration{}, std::numeric_limits<double>::infinity()), Duration{});
    // 1.5 s times 2 gives exactly 3 s, with the nanosecond part carried into the seconds.
    EXPECT_EQ(scale(Duration{1, 500'000'000}, 2.0), Duration::from_secs(3));
    Backoff unbounded(huge, 4.0, kMaxDuration);
    unbounded.grow();
    EXPECT_EQ(unbounded.current(), kMaxDuration);
}

// Deadlines beyond what the clock can hold become time_point::max, and a seconds count with every
// bit set converts to the largest clock duration.
TEST(Deadline, SaturatesAtTheClockMaximum) {
    const auto now = Clock::now();
    EXPECT_EQ(deadline_after(now, kMaxDuration), Clock::time_point::max());
    EXPECT_EQ(deadline_after(now, Duration::from_secs(1'000'000'000'000'000'000)),
              Clock::time_point::max());
    EXPECT_EQ(deadline_after(now, Duration{2, 5}), now + std::chrono::nanoseconds(2'000'000'005));
    EXPECT_EQ(to_clock_duration(Duration{~std::uint64_t{0}, 0}), Clock::duration::max());
}

}  // namespace
}  // namespace vorn::session
