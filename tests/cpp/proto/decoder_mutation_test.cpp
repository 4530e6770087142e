// Random corruptions of a valid stream: whatever the decoder makes of them,
// it must neither crash nor read outside its buffers, and every cell of every
// decoded part must be readable or an error value. Meant to run under ASan.
#include <gtest/gtest.h>

#include <random>

#include "frame_builders.hpp"
#include "proto/frame_decoder.hpp"
#include "proto/stream_error.hpp"

namespace vorn::proto {
namespace {

using testing::Bytes;
using testing::PartDef;
using testing::Writer;

Bytes sample_stream() {
    PartDef mixed = testing::rows_part(
        {{"a", 5}, {"t", 100, true}, {"p", 81}, {"r", 18, true}, {"b", 101}}, {}, "rec", 3);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // row_size: 4 + 8 + 16 + 16 + 8 = 52, bitmap 1 -> 56; payloads after.
        Writer row;
        row.u32(i).u32(56).u32(i).raw(Bytes(32, std::byte{0x11})).u32(56 + i).u32(1);
        row.raw(Bytes(56 - row.bytes().size(), std::byte{0}));
        row.raw(Bytes(i + 1, std::byte{'q'}));
        mixed.rows.push_back(row.take());
    }
    return testing::concat(
        {testing::auth_challenge_frame(1),
         testing::result_frame(2, {mixed, testing::error_part(2103, "tbl"),
                                   testing::rows_part({{"x", 7}}, {Bytes(8, std::byte{1})})}),
         testing::frame(Opcode::Pong, 3, testing::bytes({1, 2, 3}))});
}

void touch_every_cell(const ResultPart& part) {
    RowCursor cursor;
    for (int guard = 0; guard < 100000; ++guard) {
        auto next = part.next_row(cursor);
        if (!next || !*next) {
            return;
        }
        RowView view(part.row_type(), **next);
        for (std::size_t c = 0; c <= part.row_type().num_columns(); ++c) {
            (void)view.is_null(c);
            (void)view.cell(c);
            (void)view.varlen_payload(c);
            if (auto bytes = view.value_bytes(c); bytes && *bytes) {
                volatile std::size_t sum = 0;
                for (const std::byte b : **bytes) {
                    sum = sum + static_cast<std::size_t>(b);
                }
            }
        }
    }
}

TEST(DecoderMutation, CorruptedStreamsAreErrorsOrMessagesNeverCrashes) {
    const Bytes original = sample_stream();
    {
        FrameDecoder decoder;
        auto clean = decoder.feed(original);
        ASSERT_FALSE(clean.error);
        ASSERT_EQ(clean.messages.size(), 3u);
    }
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes input = original;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            input[rng() % input.size()] = static_cast<std::byte>(rng() & 0xFF);
        }
        if (rng() % 4 == 0) {
            input.resize(rng() % input.size());
        }
        FrameDecoder decoder;
        auto result = decoder.feed(input);
        for (const auto& m : result.messages) {
            (void)m.message.debug();
            if (const auto* r = m.message.get_if<ServerMessage::QueryResult>()) {
                for (const auto& outcome : r->result.parts) {
                    if (const auto* part =
                            std::get_if<std::shared_ptr<const ResultPart>>(&outcome)) {
                        touch_every_cell(**part);
                    }
                }
            }
        }
        if (!result.error) {
            // Wherever it stopped, the end of the stream is a stream error.
            (void)decoder.end_of_stream().current_context<StreamError>();
        }
    }
}

}  // namespace
}  // namespace vorn::proto
