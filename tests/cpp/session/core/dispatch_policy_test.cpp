/*
 * Checks the two choices the dispatch policy makes for the connected loop: which input source is
 * tried first on each turn, and whether the batch of gathered frames should be written now. The
 * first is stateful and alternates on every call. The second is a static function of whether an
 * ending was met, whether more input was taken, and how many bytes are still unwritten.
 */
#include "session/core/dispatch_policy.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <string>

namespace vorn::session {
namespace {

// Each call to first_source moves the policy to its next turn, so the two calls per pass cover an
// even turn and an odd one; eight calls confirm that commands keep coming first on even turns.
TEST(DispatchPolicy, InputsTakeTurnsBeingFirstStartingWithCommands) {
    DispatchPolicy policy;
    using S = DispatchPolicy::Source;
    for (int turn = 0; turn < 4; ++turn) {
        EXPECT_EQ(policy.first_source(), S::Commands) << "turn " << 2 * turn;
        EXPECT_EQ(policy.first_source(), S::ServerInput) << "turn " << 2 * turn + 1;
    }
}

// One row of the write rule: the three inputs to write_now and the answer it should give.
struct WriteCase {
    std::string name;
    bool ending;
    bool input_taken;
    std::size_t unwritten;
    bool write;
};

class DispatchWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DispatchWrite, WritesTheBatchWhenItIsDue) {
    const auto& c = GetParam();
    EXPECT_EQ(DispatchPolicy::write_now(c.ending, c.input_taken, c.unwritten), c.write);
}

// The size at which a growing batch stops waiting for more input; the rows probe it at kFlush - 1
// and at kFlush.
constexpr std::size_t kFlush = DispatchPolicy::kFlushBytes;

INSTANTIATE_TEST_SUITE_P(Rules, DispatchWrite,
                         ::testing::Values(
                             // More input is ready: the batch grows until it is big.
                             WriteCase{"input_taken_small_batch_waits", false, true, 100, false},
                             WriteCase{"input_taken_batch_just_under", false, true, kFlush - 1,
                                       false},
                             WriteCase{"input_taken_full_batch_goes", false, true, kFlush, true},
                             // Nothing more is ready: the batch goes before dispatch parks.
                             WriteCase{"no_input_batch_goes", false, false, 1, true},
                             // What was taken before an ending goes out first.
                             WriteCase{"ending_batch_goes", true, true, 1, true},
                             WriteCase{"ending_without_input_batch_goes", true, false, 1, true},
                             // Nothing to write: never a write.
                             WriteCase{"nothing_gathered_no_input", false, false, 0, false},
                             WriteCase{"nothing_gathered_at_an_ending", true, false, 0, false}),
                         [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace vorn::session
