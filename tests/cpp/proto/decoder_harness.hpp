// Helpers of the decoder suites: what a decoder makes of some bytes, as lines
// of text, fed at once or in socket-like reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "frame_builders.hpp"
#include "proto/frame_decoder.hpp"
#include "type_ids.hpp"

namespace vorn::proto::testing {

// One line per decoded message ("tag: debug") and, last, the error's display.
inline std::vector<std::string> describe(FrameDecoder::FeedResult result) {
    std::vector<std::string> out;
    for (const auto& m : result.messages) {
        out.push_back(std::to_string(tag_low(m.tag)) + ": " + m.message.debug());
    }
    if (result.error) {
        out.push_back("error: " + result.error->display());
    }
    return out;
}

inline std::vector<std::string> decode(std::span<const std::byte> input) {
    FrameDecoder decoder;
    return describe(decoder.feed(input));
}

// Delivers the input in pieces whose sizes come from `sizes` (cycled), each
// read limited to what prepare() offers, as a socket would.
inline std::vector<std::string> decode_in_reads(std::span<const std::byte> input,
                                                const std::vector<std::size_t>& sizes) {
    FrameDecoder decoder;
    FrameDecoder::FeedResult result;
    std::size_t read_no = 0;
    bool failed = false;
    while (!input.empty() && !failed) {
        const auto into = decoder.prepare();
        const std::size_t n =
            std::min({into.size(), input.size(), sizes[read_no++ % sizes.size()]});
        std::memcpy(into.data(), input.data(), n);
        decoder.commit(n);
        input = input.subspan(n);
        for (;;) {
            DecodeStep step = decoder.next();
            if (auto* m = std::get_if<TaggedServerMessage>(&step)) {
                result.messages.push_back(std::move(*m));
            } else if (auto* e = std::get_if<ErrorReport>(&step)) {
                result.error = std::move(*e);
                failed = true;
                break;
            } else {
                break;
            }
        }
    }
    return describe(std::move(result));
}

// One row of a single i32 column.
inline Bytes i32_row(std::uint32_t v) {
    Writer w;
    w.u32(v);
    return w.take();
}

}  // namespace vorn::proto::testing

// What the decoder suites use, by its short name.
namespace vorn::proto {
using testing::auth_challenge_frame;
using testing::auth_success_frame;
using testing::Bytes;
using testing::bytes;
using testing::cancel_result_frame;
using testing::ColumnDef;
using testing::concat;
using testing::decode;
using testing::decode_in_reads;
using testing::describe;
using testing::error_frame;
using testing::error_part;
using testing::frame;
using testing::i32_row;
using testing::PartDef;
using testing::pong_frame;
using testing::result_body;
using testing::result_frame;
using testing::rows_part;
using testing::Writer;
using namespace testing::type_ids;
}  // namespace vorn::proto
