#include <gtest/gtest.h>

#include "param_name.hpp"

#include "proto/utf8.hpp"

namespace vorn::proto {
namespace {

struct Utf8Case {
    std::string label;
    std::string input;
    std::string error;  // empty: valid
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.label;
}

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, FindsTheFirstBadSequence) {
    const auto error = check_utf8(GetParam().input);
    EXPECT_EQ(error ? error->display() : "", GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Check,
    ::testing::Values(
        Utf8Case{"ascii", "hello", ""}, Utf8Case{"empty", "", ""},
        Utf8Case{"two_to_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
        Utf8Case{"lone_ff", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"ff_fe_fd", "\xFF\xFE\xFD", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"truncated_at_end", "ab\xC3", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"truncated_three", "x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        Utf8Case{"bad_second_byte", "\xE2\x28\xA1",
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"bad_third_byte", "\xE2\x82\x28",
                 "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"bad_fourth_byte", "\xF0\x9F\x98\x28",
                 "invalid utf-8 sequence of 3 bytes from index 0"},
        Utf8Case{"overlong", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"overlong_three", "\xE0\x80\x80",
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"lone_continuation", "ok\x80", "invalid utf-8 sequence of 1 bytes from index 2"}),
    vorn::test::LabelName());

}  // namespace
}  // namespace vorn::proto
