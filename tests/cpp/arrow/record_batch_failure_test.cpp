#include "arrow/record_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow_test_support.hpp"

namespace vorn::arrow {
namespace {

using namespace testing;

struct FailureCase {
    std::string name;
    std::vector<proto::ColumnSpec> columns;
    std::vector<Bytes> (*rows)(const proto::RowType&);
    std::string message;
};

class RecordBatchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecordBatchFailure, FailsWithTheConversionsTextAndLeavesNothing) {
    const FailureCase& c = GetParam();
    const auto type = row_type(c.columns);
    const auto part = make_part(type, c.rows(type));
    ArrowArray out{};
    auto built = build_record_batch(part, large_columns(part), &out);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), c.message);
    EXPECT_NE(built.error().current_context_if<RowConversionFailure>(), nullptr);
    EXPECT_EQ(out.release, nullptr);
}

Bytes raw(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordBatchFailure,
    ::testing::Values(
        FailureCase{"PayloadOutsideRow",
                    {{"t", type_id(kText), false}},
                    [](const proto::RowType& rt) {
                        auto bad = RowMaker(rt).pair<std::uint32_t>(0, 8, 100).take();
                        return std::vector<Bytes>{RowMaker(rt).payload(0, "ok").take(), bad};
                    },
                    "row 1 is malformed: payload of column 0 lies outside its row: bytes 8..108 of "
                    "a 8-byte row"},
        FailureCase{"InvalidUtf8",
                    {{"t", type_id(kText), false}},
                    [](const proto::RowType& rt) {
                        return std::vector<Bytes>{RowMaker(rt).payload(0, "ab\xc3").take()};
                    },
                    "incomplete utf-8 byte sequence from index 2"},
        FailureCase{"InvalidUtf8AfterAsciiWords",
                    {{"t", type_id(kText), false}},
                    [](const proto::RowType& rt) {
                        return std::vector<Bytes>{
                            RowMaker(rt).payload(0, "0123456789abcdef\xff").take()};
                    },
                    "invalid utf-8 sequence of 1 bytes from index 16"},
        FailureCase{"ShortRow",
                    {{"t", type_id(kText), false}},
                    [](const proto::RowType&) {
                        return std::vector<Bytes>{raw({8, 0, 0, 0})};
                    },
                    "row 0 is malformed: cell of column 0 lies outside its row: bytes 0..8 of a "
                    "4-byte row"},
        FailureCase{"FixedRowsOfTheWrongSize",
                    {{"a", type_id(kI32), false}},
                    [](const proto::RowType&) {
                        return std::vector<Bytes>{raw({1, 0, 0, 0}), raw({2, 0, 0})};
                    },
                    "row 0 is malformed: fixed-size rows do not match their row size: 7 bytes for "
                    "2 rows of 4 bytes"},
        // The earliest row decides, whatever its column...
        FailureCase{"EarliestRowFirst",
                    {{"t", type_id(kText), false}, {"b", type_id(kBlob), false}},
                    [](const proto::RowType& rt) {
                        return std::vector<Bytes>{
                            RowMaker(rt).payload(0, "ok").pair<std::uint32_t>(1, 0, 99).take(),
                            RowMaker(rt).payload(0, "\xff").payload(1, "").take()};
                    },
                    "row 0 is malformed: payload of column 1 lies outside its row: bytes 0..99 of "
                    "a 18-byte row"},
        // ...and in a row the first column, as in the Python conversion.
        FailureCase{"FirstColumnOfTheRow",
                    {{"t", type_id(kText), false}, {"b", type_id(kBlob), false}},
                    [](const proto::RowType& rt) {
                        return std::vector<Bytes>{
                            RowMaker(rt).payload(0, "\xff").pair<std::uint32_t>(1, 0, 99).take()};
                    },
                    "invalid utf-8 sequence of 1 bytes from index 0"},
        FailureCase{
            "NullValuesAreNotLookedAt",
            {{"t", type_id(kText), true}, {"u", type_id(kText), false}},
            [](const proto::RowType& rt) {
                return std::vector<Bytes>{
                    RowMaker(rt).pair<std::uint32_t>(0, 0, 99).null(0).payload(1, "\xff").take()};
            },
            "invalid utf-8 sequence of 1 bytes from index 0"}),
    [](const ::testing::TestParamInfo<FailureCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace vorn::arrow
