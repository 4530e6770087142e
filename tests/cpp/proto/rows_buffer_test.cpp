#include <gtest/gtest.h>

#include "param_name.hpp"

#include "frame_builders.hpp"
#include "proto/result_part.hpp"
#include "proto/row_access_error.hpp"
#include "proto/rows_buffer.hpp"
#include "type_ids.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::Writer;

using testing::type;
using namespace testing::type_ids;

RowType make_type(std::vector<ColumnSpec> columns, std::string name = "record") {
    auto rt = RowType::make(std::move(name), std::move(columns));
    EXPECT_TRUE(rt);
    return std::move(rt).value();
}

Bytes filled(std::size_t n, int value) {
    return Bytes(n, static_cast<std::byte>(value));
}

TEST(RowsBuffer, FixedSizeRowsAreFoundByPosition) {
    RowsBuffer block(8, false);
    for (int i = 0; i < 3; ++i) {
        block.append_row(filled(8, i));
    }
    EXPECT_FALSE(block.has_row_offs());
    EXPECT_EQ(block.row_data().size(), 24u);
    EXPECT_EQ(block.row_count(), 3u);
    auto row2 = block.row(2);
    ASSERT_TRUE(row2);
    EXPECT_EQ(row2->data(), block.row_data().data() + 16);
    EXPECT_EQ(row2->size(), 8u);
}

TEST(RowsBuffer, VarLenRowsUseOffsets) {
    RowsBuffer block(8, true);
    for (const std::size_t n : {20u, 28u, 24u}) {
        block.append_row(filled(n, 1));
    }
    EXPECT_EQ(std::vector<std::uint32_t>(block.row_offs().begin(), block.row_offs().end()),
              (std::vector<std::uint32_t>{0, 20, 48}));
    auto last = block.row(2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data(), block.row_data().data() + 48);
    EXPECT_EQ(last->size(), 24u);
}

TEST(RowsBuffer, FixedSizeRowOfWrongLengthFailsTheRead) {
    RowsBuffer block(8, false);
    block.append_row(filled(8, 0));
    block.append_row(filled(5, 0));
    for (std::size_t i = 0; i < 2; ++i) {
        auto row = block.row(i);
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error().current_context<RowAccessError>().kind,
                  RowAccessErrorKind::RowSizeMismatch);
    }
    EXPECT_EQ(block.row(0).error().display(),
              "fixed-size rows do not match their row size: 13 bytes for 2 rows of 8 bytes");
    EXPECT_FALSE(block.row(2));
}

TEST(ResultPart, ZeroColumnRowTypeStillCountsRows) {
    ResultPart part(make_type({}));
    for (int i = 0; i < 3; ++i) {
        part.append_row({});
    }
    EXPECT_EQ(part.row_count(), 3u);
    RowCursor cursor;
    int walked = 0;
    for (;;) {
        auto next = part.next_row(cursor);
        ASSERT_TRUE(next);
        if (!*next) break;
        EXPECT_TRUE((*next)->empty());
        ++walked;
    }
    EXPECT_EQ(walked, 3);
}

TEST(ResultPart, EmptyPartKeepsOneBlockAndWalksToTheEnd) {
    ResultPart part(make_type({{"a", type(5)}}));
    EXPECT_EQ(part.buffers().size(), 1u);
    EXPECT_EQ(part.row_count(), 0u);
    EXPECT_EQ(part.max_part_size(), 4294967295u);
    RowCursor cursor;
    for (int i = 0; i < 2; ++i) {
        auto next = part.next_row(cursor);
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->has_value());
    }
}

TEST(ResultPart, RowsSpreadOverBlocksComeOutInOrder) {
    // A part limit of 8 bytes puts two 4-byte rows in each block.
    ResultPart part(make_type({{"a", type(5)}}), 8);
    for (int i = 0; i < 5; ++i) {
        Writer w;
        w.u32(static_cast<std::uint32_t>(i));
        part.append_row(w.bytes());
    }
    EXPECT_EQ(part.buffers().size(), 3u);
    EXPECT_EQ(part.row_count(), 5u);
    RowCursor cursor;
    for (std::uint8_t i = 0; i < 5; ++i) {
        auto next = part.next_row(cursor);
        ASSERT_TRUE(next && *next);
        EXPECT_EQ((**next)[0], std::byte{i});
        auto by_index = part.row(i);
        ASSERT_TRUE(by_index);
        EXPECT_EQ(by_index->data(), (*next)->data());
    }
    EXPECT_FALSE(part.next_row(cursor)->has_value());
    EXPECT_FALSE(part.row(5));
}

class BitmapFixture : public ::testing::Test {
  protected:
    // Ten i32 columns, column 9 nullable: cells 0..40, bitmap 2 bytes, row_size 44.
    void SetUp() override {
        std::vector<ColumnSpec> columns;
        for (int i = 0; i < 10; ++i) {
            columns.push_back({"c" + std::to_string(i), type(5), i == 9});
        }
        rt_ = make_type(columns);
    }
    RowType rt_ = make_type({});
};

TEST_F(BitmapFixture, NullBitOfColumnNineIsBitOneOfTheSecondToLastByte) {
    ASSERT_EQ(rt_.row_size(), 44);
    Bytes row(44, std::byte{0xFF});
    row[42] = std::byte{0x02};  // row_size - 1 - 9 / 8 = 42, bit 9 % 8 = 1
    row[43] = std::byte{0x00};
    RowView view(rt_, row);
    EXPECT_TRUE(*view.is_null(9));
    // Non-nullable columns ignore their bit.
    row[43] = std::byte{0xFF};
    EXPECT_FALSE(*view.is_null(0));
    row[42] = std::byte{0xFD};
    EXPECT_FALSE(*view.is_null(9));
    auto bytes9 = view.value_bytes(9);
    ASSERT_TRUE(bytes9);
    EXPECT_TRUE(bytes9->has_value());
}

TEST_F(BitmapFixture, ShortRowCannotReadItsBitmap) {
    const Bytes row(20, std::byte{0});
    RowView view(rt_, row);
    auto null = view.is_null(9);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().current_context<RowAccessError>().kind,
              RowAccessErrorKind::BitmapOutsideRow);
}

Bytes text_row(std::uint32_t offset, std::uint32_t length, std::size_t row_length) {
    Writer w;
    w.u32(offset).u32(length);
    Bytes row = w.take();
    row.resize(row_length, std::byte{'z'});
    return row;
}

struct PayloadCase {
    std::string label;
    std::uint32_t offset;
    std::uint32_t length;
    std::size_t row_length;
    bool ok;
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.label;
}

class VarLenPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(VarLenPayload, IsCheckedAgainstTheRow) {
    // One text column: the cell at 0..8, row_size 8, payload after it.
    const RowType rt = make_type({{"t", type(100)}});
    const Bytes row = text_row(GetParam().offset, GetParam().length, GetParam().row_length);
    auto payload = RowView(rt, row).varlen_payload(0);
    ASSERT_EQ(payload.has_value(), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(payload->data(), row.data() + GetParam().offset);
        EXPECT_EQ(payload->size(), GetParam().length);
    } else {
        EXPECT_EQ(payload.error().current_context<RowAccessError>().kind,
                  RowAccessErrorKind::PayloadOutsideRow);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, VarLenPayload,
                         ::testing::Values(PayloadCase{"last_five_bytes", 24, 5, 29, true},
                                           PayloadCase{"empty", 29, 0, 29, true},
                                           PayloadCase{"one_past_the_end", 24, 6, 29, false},
                                           PayloadCase{"offset_past_the_end", 30, 0, 29, false},
                                           PayloadCase{"wrapping_length", 8, 0xFFFFFFFF, 29, false},
                                           PayloadCase{"huge_offset", 0xFFFFFFFF, 1, 29, false}),
                         vorn::test::LabelName());

TEST(RowView, CellOutsideShortRowIsAnError) {
    const RowType rt = make_type({{"a", type(7)}, {"b", type(7)}});
    const Bytes row(12, std::byte{0});
    RowView view(rt, row);
    EXPECT_TRUE(view.cell(0));
    auto b = view.cell(1);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().display(),
              "cell of column 1 lies outside its row: bytes 8..16 of a 12-byte row");
    auto text_cell =
        RowView(make_type({{"t", type(100)}}), Bytes(4, std::byte{0})).varlen_payload(0);
    ASSERT_FALSE(text_cell);
    EXPECT_EQ(text_cell.error().current_context<RowAccessError>().kind,
              RowAccessErrorKind::CellOutsideRow);
    EXPECT_FALSE(view.cell(2));
    EXPECT_FALSE(view.varlen_payload(0));  // i64 has no payload
}

TEST(ResultPart, DebugRendering) {
    ResultPart part(make_type({{"a", type(5)}}));
    part.append_row(bytes({1, 0, 0, 0}));
    part.append_row(bytes({2, 0, 0, 0}));
    EXPECT_EQ(part.debug(),
              "Rows { rtype: record@4(a i32), buffers: [RowsBuffer { row_size: 4, row_data: "
              "b\"\\x01\\0\\0\\0\\x02\\0\\0\\0\", row_offs: None }], max_part_size: 4294967295, "
              "metadata: None }");
}

TEST(RowsBuffer, DebugEscapesBytesAndShowsOffsets) {
    RowsBuffer block(0, true);
    block.append_row(bytes({'a', '\n', '\r', '\t', '\\', '"', 0, 0x7f, 0xff, ' '}));
    EXPECT_EQ(block.debug(),
              "RowsBuffer { row_size: 0, row_data: b\"a\\n\\r\\t\\\\\\\"\\0\\x7f\\xff \", "
              "row_offs: Some([0]) }");
}

TEST(Metadata, DebugRenderingIsOrderedByKey) {
    Metadata m;
    m.insert("guid", MetaValue::str("a\"b\\c"));
    m.insert("exec_time", MetaValue::uint(42));
    EXPECT_EQ(m.debug(), "Metadata({\"exec_time\": Uint(42), \"guid\": Str(\"a\\\"b\\\\c\")})");
    Metadata nested;
    nested.insert("n", MetaValue::integer(-3));
    nested.insert("f", MetaValue::floating(1.5));
    m.insert("z", MetaValue::obj(nested));
    EXPECT_EQ(m.entries().back().second.debug(), "Obj({\"f\": Float(1.5), \"n\": Int(-3)})");
    EXPECT_EQ(MetaValue::floating(2.0).debug(), "Float(2.0)");
}

}  // namespace
}  // namespace vorn::proto
