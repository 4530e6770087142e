#include "session/log/message_pattern.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <time.h>

#include <algorithm>
#include <string>

namespace vorn::session {
namespace {

// A filter that, from every starting point of a run of letters, scans to the
// run's end before it fails.
struct ScanningFilter {
    const char* label;
    const char* pattern;
    char ends_a_match;  // after the run, makes the first starting point match
};

std::string query_text(std::size_t size) {
    const std::string head = "SELECT 1 --";
    return head + std::string(size - head.size(), 'a');
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least CPU time of a few searches: the steadiest figure on a busy machine.
double search_seconds(const MessagePattern& pattern, const std::string& message) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const double start = thread_cpu_seconds();
        EXPECT_FALSE(pattern.found_in(message));
        best = std::min(best, thread_cpu_seconds() - start);
    }
    return best;
}

class MessagePatternScan : public ::testing::TestWithParam<ScanningFilter> {};

// Time quadratic in the message would grow 256 times from 16 to 256 KiB; a
// budget linear in the message keeps it at most 16 (the test allows four times that).
TEST_P(MessagePatternScan, CostGrowsLinearlyWithTheMessage) {
    const auto pattern = MessagePattern::compile(GetParam().pattern);
    ASSERT_TRUE(pattern);
    const double small = search_seconds(*pattern, query_text(16 << 10));
    const double medium = search_seconds(*pattern, query_text(64 << 10));
    const double large = search_seconds(*pattern, query_text(256 << 10));
    EXPECT_LT(medium, small * 4 * 4) << "16 KiB " << small << " s, 64 KiB " << medium << " s";
    EXPECT_LT(large, small * 16 * 4) << "16 KiB " << small << " s, 256 KiB " << large << " s";
}

// The budget is for the whole search: a match found by the first scan is
// found, and one that only a late starting point would reach after the
// budget is spent counts as none.
TEST_P(MessagePatternScan, BudgetCoversOneScanNotOneFromEveryStart) {
    const auto pattern = MessagePattern::compile(GetParam().pattern);
    ASSERT_TRUE(pattern);
    const std::string run = query_text(256 << 10);
    EXPECT_TRUE(pattern->found_in(run + GetParam().ends_a_match));
    EXPECT_FALSE(
        pattern->found_in(run + " " + GetParam().ends_a_match + "b" + GetParam().ends_a_match));
    EXPECT_TRUE(pattern->found_in("b" + std::string(1, GetParam().ends_a_match)));
}

INSTANTIATE_TEST_SUITE_P(LogFilter, MessagePatternScan,
                         ::testing::Values(ScanningFilter{"star_then_class", "a*[#!]", '#'},
                                           ScanningFilter{"word_then_class", "\\w+[@#]", '@'},
                                           ScanningFilter{"letters_then_digit", "[a-z]+\\d", '1'}),
                         vorn::test::LabelName{});

}  // namespace
}  // namespace vorn::session
