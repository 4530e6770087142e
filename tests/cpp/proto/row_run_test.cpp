// The rows section read in spans: whatever the spans, the blocks hold what
// appending the rows one by one gives, and a span never reaches past the rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "frame_builders.hpp"
#include "proto/row_run.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::Writer;

RowType var_type() {
    return std::move(RowType::make("record", {{"t", *from_type_id(100), false}})).value();
}

// Rows of varying length, zero-length ones included, as (length, bytes) on the wire.
std::vector<Bytes> sample_rows(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> rows;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes row(rng() % 4 == 0 ? 0 : rng() % 40, std::byte{0});
        for (auto& b : row) b = static_cast<std::byte>(rng());
        rows.push_back(std::move(row));
    }
    return rows;
}

Bytes wire(const std::vector<Bytes>& rows) {
    Writer w;
    for (const Bytes& row : rows) w.u32(static_cast<std::uint32_t>(row.size())).raw(row);
    return w.take();
}

std::vector<std::string> blocks_of(const ResultPart& part) {
    std::vector<std::string> out;
    for (const RowsBuffer& block : part.buffers()) out.push_back(block.debug());
    return out;
}

// Feeds `input` through space()/filled() in reads of the given sizes (cycled),
// each limited to the space offered, and returns how many bytes it took.
// `shown`: each read's bytes are shown to space() first, as staged bytes are.
std::size_t feed(RowRun& run, std::span<const std::byte> input, std::vector<std::size_t> sizes,
                 bool shown = false) {
    std::size_t taken = 0;
    for (std::size_t i = 0; !run.done() && taken < input.size(); ++i) {
        const auto read =
            input.subspan(taken, std::min(input.size() - taken, sizes[i % sizes.size()]));
        const auto into = run.space(shown ? read : std::span<const std::byte>());
        EXPECT_FALSE(into.empty());
        const std::size_t n = std::min(into.size(), read.size());
        std::memcpy(into.data(), read.data(), n);
        run.filled(n);
        taken += n;
    }
    return taken;
}

struct SpanCase {
    std::string name;
    std::vector<std::size_t> sizes;
    std::uint64_t max_part_size;
    bool shown = false;
};

class RowRunSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(RowRunSpans, BlocksMatchRowByRowAppends) {
    const auto rows = sample_rows(300, 5);
    ResultPart expected(var_type(), GetParam().max_part_size);
    for (const Bytes& row : rows) expected.append_row(row);

    Bytes input = wire(rows);
    const std::size_t rows_bytes = input.size();
    // What follows the rows, which reads as one more row.
    input.insert(input.end(), {std::byte{4}, {}, {}, {}});
    input.resize(input.size() + 100, std::byte{0xEE});
    ResultPart part(var_type(), GetParam().max_part_size);
    RowRun run(part, static_cast<std::uint32_t>(rows.size()));
    EXPECT_EQ(feed(run, input, GetParam().sizes, GetParam().shown), rows_bytes);
    EXPECT_TRUE(run.done());
    EXPECT_EQ(blocks_of(part), blocks_of(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, RowRunSpans,
    ::testing::Values(SpanCase{"byte_at_a_time", {1}, kDefaultMaxPartSize},
                      SpanCase{"odd_sizes", {3, 7, 2, 5}, kDefaultMaxPartSize},
                      SpanCase{"whole", {1 << 20}, kDefaultMaxPartSize},
                      SpanCase{"byte_at_a_time_small_blocks", {1}, 100},
                      SpanCase{"odd_sizes_small_blocks", {3, 7, 2, 5, 61}, 100},
                      SpanCase{"whole_small_blocks", {1 << 20}, 100},
                      SpanCase{"shown_byte_at_a_time", {1}, kDefaultMaxPartSize, true},
                      SpanCase{"shown_odd_sizes", {3, 7, 2, 5, 61, 200}, kDefaultMaxPartSize, true},
                      SpanCase{"shown_whole", {1 << 20}, kDefaultMaxPartSize, true},
                      SpanCase{"shown_odd_sizes_small_blocks", {3, 7, 2, 5, 61}, 100, true},
                      SpanCase{"shown_whole_small_blocks", {1 << 20}, 100, true}),
    [](const ::testing::TestParamInfo<SpanCase>& param) { return param.param.name; });

TEST(RowRun, FixedRowsOfABigResultLandInOneBlockWithoutSlack) {
    // 200000 rows of (i64, f64, i32, u8), 24 bytes each, read in socket-sized spans: one block that
    // holds exactly the rows once they are complete.
    const RowType type = std::move(RowType::make("record", {{"a", *from_type_id(7), false},
                                                            {"b", *from_type_id(10), false},
                                                            {"c", *from_type_id(5), false},
                                                            {"d", *from_type_id(2), false}}))
                             .value();
    ASSERT_EQ(type.row_size(), 24u);
    constexpr std::size_t kRows = 200000;
    Writer w;
    for (std::size_t i = 0; i < kRows; ++i) {
        w.u32(24).u64(i).u64(~i).u32(static_cast<std::uint32_t>(i)).u32(0);
    }
    ResultPart part(type);
    RowRun run(part, kRows);
    EXPECT_EQ(feed(run, w.bytes(), {65536, 131072, 4093}), w.bytes().size());
    ASSERT_EQ(part.buffers().size(), 1u);
    const RowsBuffer& block = part.buffers()[0];
    EXPECT_EQ(block.row_count(), kRows);
    ASSERT_EQ(block.row_data().size(), kRows * 24);
    for (std::size_t i : {std::size_t{0}, kRows / 2, kRows - 1}) {
        std::uint64_t a = 0;
        std::memcpy(&a, block.row(i)->data(), 8);
        EXPECT_EQ(a, i);
    }
}

}  // namespace
}  // namespace vorn::proto
