// What both fuzz targets read: the input as server frames, cut in two at a
// position taken from its first byte, so that a frame split across reads is
// exercised too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/frame_decoder.hpp"

namespace vorn::fuzz {

// Calls `visit` with every message decoded before the first error.
template <class Visit>
void for_each_decoded(const std::uint8_t* data, std::size_t size, Visit&& visit) {
    auto bytes = std::as_bytes(std::span(data, size));
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    proto::FrameDecoder decoder;
    for (auto piece : {bytes.first(split), bytes.subspan(split)}) {
        auto fed = decoder.feed(piece);
        for (const auto& msg : fed.messages) visit(msg);
        if (fed.error) return;
    }
    (void)decoder.end_of_stream();
}

}  // namespace vorn::fuzz
