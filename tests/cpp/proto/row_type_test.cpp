#include <gtest/gtest.h>

#include "param_name.hpp"
#include "type_ids.hpp"

#include "proto/row_type.hpp"
#include "proto/row_type_error.hpp"

namespace vorn::proto {
namespace {

using testing::type;
using namespace testing::type_ids;

struct LayoutCase {
    std::string label;
    std::vector<ColumnSpec> columns;
    int row_size;
    int unaligned_size;
    bool any_nullable;
    bool varlen;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class RowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayout, SizesAndFlags) {
    auto rt = RowType::make("record", GetParam().columns);
    ASSERT_TRUE(rt) << rt.error().display();
    EXPECT_EQ(rt->row_size(), GetParam().row_size);
    EXPECT_EQ(rt->unaligned_size(), GetParam().unaligned_size);
    EXPECT_EQ(rt->any_nullable(), GetParam().any_nullable);
    EXPECT_EQ(rt->is_varlen(), GetParam().varlen);
    EXPECT_EQ(rt->row_size() % 4, 0);
}

std::vector<ColumnSpec> bools(int n, bool nullable) {
    std::vector<ColumnSpec> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({"c" + std::to_string(i), type(kBool), nullable});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RowLayout,
    ::testing::Values(
        LayoutCase{
            "worked",
            {{"a", type(kI32)}, {"b", type(kF64), true}, {"c", type(kText)}, {"d", type(kU8)}},
            24,
            21,
            true,
            true},
        LayoutCase{"zero_columns", {}, 0, 0, false, false},
        LayoutCase{"bools_1024", bools(1024, false), 1024, 1024, false, false},
        LayoutCase{"nine_nullable_bools", bools(9, true), 12, 9, true, false},
        LayoutCase{"one_u8", {{"x", type(kU8)}}, 4, 1, false, false},
        LayoutCase{"one_point", {{"p", type(kPoint)}}, 16, 16, false, true},
        LayoutCase{"nullable_i64", {{"x", type(kI64), true}}, 12, 8, true, false}),
    vorn::test::LabelName());

TEST(RowType, WorkedLayoutOffsets) {
    auto rt = RowType::make(
        "record",
        {{"a", type(kI32)}, {"b", type(kF64), true}, {"c", type(kText)}, {"d", type(kU8)}});
    ASSERT_TRUE(rt);
    const std::uint16_t offsets[] = {0, 4, 12, 20};
    const std::uint16_t sizes[] = {4, 8, 8, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rt->column(i).offset, offsets[i]);
        EXPECT_EQ(rt->column(i).size, sizes[i]);
    }
    EXPECT_EQ(rt->bitmap_size(), 1);
}

TEST(RowType, Display) {
    auto rt = RowType::make(
        "trips", {{"id", type(kI64)}, {"label", type(kText), true}, {"pos", type(kPoint)}});
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->display(), "trips@4(id i64, label text?, pos point)");
    EXPECT_EQ(RowType::make("record", {})->display(), "record@4()");
    EXPECT_EQ(rt->renamed("t2").display(), "t2@4(id i64, label text?, pos point)");
    EXPECT_EQ(rt->display(), "trips@4(id i64, label text?, pos point)");
}

TEST(RowType, LimitsRefuseConstruction) {
    auto too_many = RowType::make("record", bools(1025, false));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().current_context<RowTypeError>(),
              (RowTypeError{RowTypeErrorKind::TooManyColumns, 1025}));
}

TEST(RowType, WidestPossibleRowIsWithinTheSizeLimit) {
    // 1024 cells of at most 16 bytes plus the bitmap: the column limit keeps
    // every row type below MAX_ROW_SIZE.
    std::vector<ColumnSpec> columns;
    for (int i = 0; i < 1024; ++i) {
        columns.push_back({"r", type(18), true});
    }
    auto rt = RowType::make("record", columns);
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->row_size(), 16384 + 128);
}

}  // namespace
}  // namespace vorn::proto
