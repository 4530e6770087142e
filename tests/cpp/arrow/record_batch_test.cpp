#include "arrow/record_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow_test_support.hpp"

namespace vorn::arrow {
namespace {

using namespace testing;

// Builds the batch of a part, expecting success; released at the end of the test.
class Batch {
  public:
    explicit Batch(const proto::ResultPart& part,
                   std::uint64_t small_limit = kMaxSmallVarLenBytes) {
        auto built = build_record_batch(part, large_columns(part, small_limit), &array_);
        EXPECT_TRUE(built) << (built ? "" : built.error().display());
    }
    ~Batch() {
        if (array_.release != nullptr) array_.release(&array_);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    const ArrowArray& root() const { return array_; }
    const ArrowArray& column(std::size_t j) const { return *array_.children[j]; }

  private:
    ArrowArray array_{};
};

TEST(RecordBatch, FixedCellsAreCopiedColumnByColumn) {
    const auto type = row_type({{"a", type_id(kI32), false},
                                {"b", type_id(kU8), false},
                                {"c", type_id(kF64), false},
                                {"r", type_id(kI64Range), false},
                                {"p", type_id(kPoint), false}});
    std::vector<Bytes> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(RowMaker(type)
                           .set<std::int32_t>(0, -i)
                           .set<std::uint8_t>(1, static_cast<std::uint8_t>(250 + i))
                           .set<double>(2, i + 0.5)
                           .pair<std::int64_t>(3, -i, i * 1000000000000LL)
                           .pair<double>(4, i, -i)
                           .take());
    }
    const Batch batch(make_part(type, rows));
    const ArrowArray& root = batch.root();
    EXPECT_EQ(root.length, 3);
    EXPECT_EQ(root.null_count, 0);
    EXPECT_EQ(root.n_buffers, 1);
    EXPECT_EQ(root.buffers[0], nullptr);
    ASSERT_EQ(root.n_children, 5);
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(batch.column(j).length, 3);
        EXPECT_EQ(batch.column(j).null_count, 0);
        EXPECT_EQ(batch.column(j).buffers[0], nullptr) << "non-nullable columns have no bitmap";
    }
    EXPECT_EQ(buffer_values<std::int32_t>(batch.column(0), 1, 3),
              (std::vector<std::int32_t>{0, -1, -2}));
    EXPECT_EQ(buffer_values<std::uint8_t>(batch.column(1), 1, 3),
              (std::vector<std::uint8_t>{250, 251, 252}));
    EXPECT_EQ(buffer_values<double>(batch.column(2), 1, 3), (std::vector<double>{0.5, 1.5, 2.5}));
    const ArrowArray& range = batch.column(3);
    EXPECT_EQ(range.n_buffers, 1);
    ASSERT_EQ(range.n_children, 1);
    EXPECT_EQ(range.children[0]->length, 6);
    EXPECT_EQ(buffer_values<std::int64_t>(*range.children[0], 1, 6),
              (std::vector<std::int64_t>{0, 0, -1, 1000000000000LL, -2, 2000000000000LL}));
    EXPECT_EQ(buffer_values<double>(*batch.column(4).children[0], 1, 6),
              (std::vector<double>{0, 0, 1, -1, 2, -2}));
}

TEST(RecordBatch, NullsInEveryPositionOfARow) {
    const auto type = row_type({{"a", type_id(kI16), true},
                                {"b", type_id(kBool), true},
                                {"t", type_id(kText), true},
                                {"r", type_id(kI32Range), true}});
    std::vector<Bytes> rows;
    // Row k has column k null; row 4 has all null, row 5 none.
    for (std::size_t k = 0; k < 6; ++k) {
        RowMaker row(type);
        row.set<std::int16_t>(0, 7).set<std::uint8_t>(1, 1).pair<std::int32_t>(3, 1, 2);
        row.payload(2, "hi");
        for (std::size_t j = 0; j < 4; ++j) {
            if (k == j || k == 4) row.null(j);
        }
        rows.push_back(row.take());
    }
    const Batch batch(make_part(type, rows));
    for (std::size_t j = 0; j < 4; ++j) {
        const ArrowArray& column = batch.column(j);
        EXPECT_EQ(column.null_count, 2) << j;
        std::vector<bool> valid(6, true);
        valid[j] = valid[4] = false;
        EXPECT_EQ(bits(column, 0), valid) << j;
    }
    // Values under a null are zeros, not the cell's bytes.
    EXPECT_EQ(buffer_values<std::int16_t>(batch.column(0), 1, 6),
              (std::vector<std::int16_t>{0, 7, 7, 7, 0, 7}));
    EXPECT_EQ(bits(batch.column(1), 1), (std::vector<bool>{true, false, true, true, false, true}));
    EXPECT_EQ(buffer_values<std::int32_t>(batch.column(2), 1, 7),
              (std::vector<std::int32_t>{0, 2, 4, 4, 6, 6, 8}));
    EXPECT_EQ(string_buffer(batch.column(2), 2, 8), "hihihihi");
    EXPECT_EQ(buffer_values<std::int32_t>(*batch.column(3).children[0], 1, 12),
              (std::vector<std::int32_t>{1, 2, 1, 2, 1, 2, 0, 0, 0, 0, 1, 2}));
}

TEST(RecordBatch, BoolsAreBitPackedAndAnyNonZeroByteIsTrue) {
    const auto type = row_type({{"b", type_id(kBool), false}});
    const std::vector<std::uint8_t> cells = {0, 1, 2, 0, 255, 0, 0, 0, 1, 0, 1};
    std::vector<Bytes> rows;
    for (std::uint8_t cell : cells) rows.push_back(RowMaker(type).set(0, cell).take());
    const Batch batch(make_part(type, rows));
    std::vector<bool> expected;
    for (std::uint8_t cell : cells) expected.push_back(cell != 0);
    EXPECT_EQ(bits(batch.column(0), 1), expected);
}

TEST(RecordBatch, TextAndBytesAreOffsetsAndValues) {
    const auto type = row_type({{"t", type_id(kText), false}, {"g", type_id(kPolygon), false}});
    const std::vector<std::string> texts = {"héllo", "", "✓✓"};
    std::vector<Bytes> rows;
    for (const auto& text : texts) {
        rows.push_back(
            RowMaker(type).payload(0, text).payload(1, std::string("\x00\xff", 2)).take());
    }
    const Batch batch(make_part(type, rows));
    const ArrowArray& t = batch.column(0);
    EXPECT_EQ(t.n_buffers, 3);
    EXPECT_EQ(buffer_values<std::int32_t>(t, 1, 4), (std::vector<std::int32_t>{0, 6, 6, 12}));
    EXPECT_EQ(string_buffer(t, 2, 12), "héllo✓✓");
    EXPECT_EQ(buffer_values<std::int32_t>(batch.column(1), 1, 4),
              (std::vector<std::int32_t>{0, 2, 4, 6}));
}

TEST(RecordBatch, ColumnsOverTheLimitGetSixtyFourBitOffsets) {
    const auto type = row_type({{"small", type_id(kText), false}, {"big", type_id(kBlob), true}});
    std::vector<Bytes> rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(RowMaker(type).payload(0, "a").payload(1, "bcdef").take());
    rows.push_back(RowMaker(type).payload(0, "a").null(1).take());
    const auto part = make_part(type, rows);
    // 15 bytes of blob, 4 of text: only the blob column passes a limit of 10.
    EXPECT_EQ(large_columns(part, 10), (LargeColumns{false, true}));
    EXPECT_EQ(large_columns(part, 15), (LargeColumns{false, false}));
    // A part that is small as a whole is not walked at all.
    EXPECT_EQ(large_columns(part), (LargeColumns{false, false}));
    const Batch batch(part, 10);
    EXPECT_EQ(buffer_values<std::int32_t>(batch.column(0), 1, 5),
              (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(buffer_values<std::int64_t>(batch.column(1), 1, 5),
              (std::vector<std::int64_t>{0, 5, 10, 15, 15}));
    EXPECT_EQ(string_buffer(batch.column(1), 2, 15), "bcdefbcdefbcdef");
}

TEST(RecordBatch, RowsOverSeveralBlocksComeInOrder) {
    const auto type = row_type({{"i", type_id(kI64), false}, {"t", type_id(kText), true}});
    std::vector<Bytes> rows;
    std::string expected_text;
    // Enough rows to cross the rounds of rows and, with a small block limit, many blocks.
    for (int i = 0; i < 1000; ++i) {
        RowMaker row(type);
        row.set<std::int64_t>(0, i);
        if (i % 7 == 0) {
            row.null(1).payload(1, "");
        } else {
            const std::string text = std::to_string(i);
            row.payload(1, text);
            expected_text += text;
        }
        rows.push_back(row.take());
    }
    const auto part = make_part(type, rows, 4096);
    ASSERT_GT(part.buffers().size(), 5u);
    const Batch batch(part);
    std::vector<std::int64_t> expected(1000);
    for (int i = 0; i < 1000; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(buffer_values<std::int64_t>(batch.column(0), 1, 1000), expected);
    EXPECT_EQ(batch.column(1).null_count, 143);
    const auto offsets = buffer_values<std::int32_t>(batch.column(1), 1, 1001);
    EXPECT_EQ(string_buffer(batch.column(1), 2, static_cast<std::size_t>(offsets.back())),
              expected_text);
}

// Fixed-size rows in rounds and blocks that start and end inside a byte of
// the bitmaps: every bit, value and count must come out as if row by row.
class NullBitsOverRounds : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(NullBitsOverRounds, MatchRowByRow) {
    std::vector<proto::ColumnSpec> columns = {{"a", type_id(kI32), true},
                                              {"b", type_id(kBool), true}};
    // Fillers put column 9 in the second byte of the row's null bitmap.
    for (int j = 2; j < 9; ++j) columns.push_back({"f" + std::to_string(j), type_id(kU8), false});
    columns.push_back({"z", type_id(kI64), true});
    const auto type = row_type(columns);
    constexpr std::size_t kRows = 1000;
    const auto is_null = [](std::size_t i, std::size_t j) { return (i * 7 + j * 3) % 11 < 2; };
    std::vector<Bytes> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        RowMaker row(type);
        row.set<std::int32_t>(0, static_cast<std::int32_t>(i) - 500)
            .set<std::uint8_t>(1, static_cast<std::uint8_t>(i % 3))
            .set<std::int64_t>(9, static_cast<std::int64_t>(i) << 33);
        for (std::size_t j : {0U, 1U, 9U}) {
            if (is_null(i, j)) row.null(j);
        }
        rows.push_back(row.take());
    }
    const auto part = make_part(type, rows, GetParam());
    ASSERT_EQ(type.row_size(), 24);
    if (GetParam() != proto::kDefaultMaxPartSize) {
        ASSERT_EQ(part.buffers().size(), 77u);
    }
    const Batch batch(part);

    std::vector<bool> valid_a, valid_b, valid_z, set_b;
    std::vector<std::int32_t> a;
    std::vector<std::int64_t> z;
    for (std::size_t i = 0; i < kRows; ++i) {
        valid_a.push_back(!is_null(i, 0));
        valid_b.push_back(!is_null(i, 1));
        valid_z.push_back(!is_null(i, 9));
        set_b.push_back(valid_b.back() && i % 3 != 0);
        a.push_back(valid_a.back() ? static_cast<std::int32_t>(i) - 500 : 0);
        z.push_back(valid_z.back() ? static_cast<std::int64_t>(i) << 33 : 0);
    }
    const auto nulls = [](const std::vector<bool>& valid) {
        return static_cast<std::int64_t>(std::count(valid.begin(), valid.end(), false));
    };
    EXPECT_EQ(bits(batch.column(0), 0), valid_a);
    EXPECT_EQ(batch.column(0).null_count, nulls(valid_a));
    EXPECT_EQ(buffer_values<std::int32_t>(batch.column(0), 1, kRows), a);
    EXPECT_EQ(bits(batch.column(1), 0), valid_b);
    EXPECT_EQ(batch.column(1).null_count, nulls(valid_b));
    EXPECT_EQ(bits(batch.column(1), 1), set_b);
    EXPECT_EQ(bits(batch.column(9), 0), valid_z);
    EXPECT_EQ(batch.column(9).null_count, nulls(valid_z));
    EXPECT_EQ(buffer_values<std::int64_t>(batch.column(9), 1, kRows), z);
}

INSTANTIATE_TEST_SUITE_P(Blocks, NullBitsOverRounds,
                         ::testing::Values(proto::kDefaultMaxPartSize, 13 * 24),
                         [](const ::testing::TestParamInfo<std::uint64_t>& case_info) {
                             return std::string(case_info.param == proto::kDefaultMaxPartSize
                                                    ? "OneBlock"
                                                    : "BlocksOfThirteenRows");
                         });

TEST(RecordBatch, EmptyPartsAndPartsWithoutColumns) {
    const auto type = row_type({{"t", type_id(kText), true}, {"r", type_id(kI64Range), false}});
    const Batch empty(make_part(type, {}));
    EXPECT_EQ(empty.root().length, 0);
    ASSERT_EQ(empty.root().n_children, 2);
    EXPECT_EQ(empty.column(0).length, 0);
    EXPECT_NE(empty.column(0).buffers[1], nullptr) << "the offsets buffer holds its one zero";
    EXPECT_EQ(buffer_values<std::int32_t>(empty.column(0), 1, 1), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(empty.column(1).children[0]->length, 0);

    const auto none = row_type({});
    const Batch rows_without_columns(make_part(none, {Bytes{}, Bytes{}, Bytes{}}));
    EXPECT_EQ(rows_without_columns.root().length, 3);
    EXPECT_EQ(rows_without_columns.root().n_children, 0);
}

TEST(RecordBatch, AColumnMovedOutOutlivesTheBatch) {
    const auto type = row_type({{"t", type_id(kText), false}, {"r", type_id(kI64Range), true}});
    const auto part =
        make_part(type, {RowMaker(type).payload(0, "kept").pair<std::int64_t>(1, 3, 4).take()});
    ArrowArray batch{};
    ASSERT_TRUE(build_record_batch(part, {}, &batch));
    ArrowArray text = *batch.children[0];
    batch.children[0]->release = nullptr;
    ArrowArray range = *batch.children[1];
    batch.children[1]->release = nullptr;
    batch.release(&batch);
    EXPECT_EQ(string_buffer(text, 2, 4), "kept");
    EXPECT_EQ(buffer_values<std::int64_t>(*range.children[0], 1, 2),
              (std::vector<std::int64_t>{3, 4}));
    text.release(&text);
    range.release(&range);
}

}  // namespace
}  // namespace vorn::arrow
