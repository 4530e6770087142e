// A decoder shares the columns of a part with the next part when they are
// equal in name, type and nullability, and builds them afresh otherwise.
#include <gtest/gtest.h>

#include "param_name.hpp"

#include <string>
#include <vector>

#include "frame_builders.hpp"
#include "proto/frame_decoder.hpp"
#include "type_ids.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::ColumnDef;
using testing::concat;
using testing::error_part;
using testing::PartDef;
using testing::result_frame;
using testing::rows_part;

using namespace testing::type_ids;

std::vector<std::shared_ptr<const ResultPart>> decode_parts(const Bytes& input,
                                                            FrameDecoder& decoder) {
    auto result = decoder.feed(input);
    EXPECT_FALSE(result.error) << result.error->debug();
    std::vector<std::shared_ptr<const ResultPart>> parts;
    for (const TaggedServerMessage& message : result.messages) {
        const auto* query = message.message.get_if<ServerMessage::QueryResult>();
        EXPECT_NE(query, nullptr);
        for (const PartOutcome& outcome : query->result.parts) {
            if (const auto* rows = std::get_if<std::shared_ptr<const ResultPart>>(&outcome)) {
                parts.push_back(*rows);
            }
        }
    }
    return parts;
}

std::vector<std::shared_ptr<const ResultPart>> decode_parts(const Bytes& input) {
    FrameDecoder decoder;
    return decode_parts(input, decoder);
}

// Everything a row type tells about its columns and layout.
std::string layout(const RowType& type) {
    std::string out =
        type.display() + " row_size " + std::to_string(type.row_size()) + " unaligned " +
        std::to_string(type.unaligned_size()) + " bitmap " + std::to_string(type.bitmap_size()) +
        (type.any_nullable() ? " nullable" : "") + (type.is_varlen() ? " varlen" : "");
    for (const Column& c : type.columns()) {
        out += " [" + c.name + " at " + std::to_string(c.offset) + " size " +
               std::to_string(c.size) + "]";
    }
    return out;
}

const std::vector<ColumnDef> kBench = {{"id", kI64}, {"value", kF64}, {"name", kText}};

struct SharingCase {
    std::string label;
    std::vector<ColumnDef> first;
    std::vector<ColumnDef> second;
    bool shared;
};

void PrintTo(const SharingCase& c, std::ostream* os) {
    *os << c.label;
}

class SharedRowType : public ::testing::TestWithParam<SharingCase> {};

// The second part's row type is the one a fresh decoder builds for it, and
// shares the first part's columns exactly when they are equal; in one frame
// or in the next one.
TEST_P(SharedRowType, SecondPartHasItsOwnLayoutAndSharesOnlyEqualColumns) {
    const SharingCase& c = GetParam();
    const PartDef first = rows_part(c.first, {}, "first");
    const PartDef second = rows_part(c.second, {}, "second");
    const auto fresh = decode_parts(result_frame(1, {second}));
    ASSERT_EQ(fresh.size(), 1u);
    for (const Bytes& input : {result_frame(1, {first, second}),
                               concat({result_frame(1, {first}), result_frame(2, {second})})}) {
        const auto parts = decode_parts(input);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(layout(parts[1]->row_type()), layout(fresh[0]->row_type()));
        EXPECT_EQ(parts[0]->row_type().name(), "first");
        const bool shared =
            parts[0]->row_type().columns().data() == parts[1]->row_type().columns().data();
        EXPECT_EQ(shared, c.shared);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedRowType,
    ::testing::Values(
        SharingCase{"equal", kBench, kBench, true},
        SharingCase{"nullability_differs",
                    kBench,
                    {{"id", kI64}, {"value", kF64, true}, {"name", kText}},
                    false},
        SharingCase{
            "name_differs", kBench, {{"id", kI64}, {"value", kF64}, {"nome", kText}}, false},
        SharingCase{
            "name_longer", kBench, {{"id", kI64}, {"value", kF64}, {"name2", kText}}, false},
        SharingCase{"type_of_the_same_size_differs",
                    kBench,
                    {{"id", kU64}, {"value", kF64}, {"name", kText}},
                    false},
        SharingCase{"fewer_columns", kBench, {{"id", kI64}, {"value", kF64}}, false},
        SharingCase{"more_columns",
                    kBench,
                    {{"id", kI64}, {"value", kF64}, {"name", kText}, {"extra", kI64, true}},
                    false},
        SharingCase{"first_column_differs",
                    kBench,
                    {{"key", kI64}, {"value", kF64}, {"name", kText}},
                    false},
        SharingCase{"from_none_to_some", {}, kBench, false}),
    vorn::test::LabelName{});

TEST(SharedRowTypeAcrossParts, ErrorPartsNeitherTakeNorDropTheSharedColumns) {
    // An error part's columns are read and dropped; the next rows part still
    // shares with the last rows part.
    PartDef error = error_part(1000, "bad plan");
    error.columns = {{"other", kText, true}};
    const auto parts = decode_parts(
        result_frame(1, {rows_part(kBench, {}), error, rows_part(kBench, {}, "again")}));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->row_type().columns().data(), parts[1]->row_type().columns().data());
    EXPECT_EQ(parts[1]->row_type().display(), "again@4(id i64, value f64, name text)");
}

TEST(SharedRowTypeAcrossParts, EachDecoderBuildsItsOwn) {
    // One decoder reads one connection: a new connection starts afresh.
    const Bytes input = result_frame(1, {rows_part(kBench, {})});
    FrameDecoder first_connection;
    FrameDecoder second_connection;
    const auto a = decode_parts(input, first_connection);
    const auto b = decode_parts(input, second_connection);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a[0]->row_type().columns().data(), b[0]->row_type().columns().data());
}

}  // namespace
}  // namespace vorn::proto
