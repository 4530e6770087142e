// An encoded client frame: the header and the short length prefixes live
// here, the payload strings stay where the caller keeps them. The slices are
// ready for one gathered write.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "proto/frame_header.hpp"

namespace vorn::proto {

class EncodedFrame {
  public:
    static constexpr std::size_t kMaxSlices = 9;

    EncodedFrame() = default;
    // Copies re-point the slices at the copy's own buffers.
    EncodedFrame(const EncodedFrame& other);
    EncodedFrame& operator=(const EncodedFrame& other);

    // Header first, then the body pieces in wire order. Valid while this
    // frame and the strings of the encoded message live.
    std::span<const std::span<const std::byte>> slices() const { return {slices_.data(), count_}; }
    const FrameHeader& header() const { return header_; }
    // Header plus body bytes.
    std::size_t size() const;
    // All bytes in one buffer (tests, logs).
    std::vector<std::byte> to_bytes() const;

  private:
    friend class FrameBuilder;

    // A piece either in own_ (ext == nullptr, at offset) or the caller's bytes.
    struct Piece {
        const std::byte* ext = nullptr;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    void rebuild();

    // Header, up to four prefixes, the ping byte, the GUID text.
    std::array<std::byte, kFrameHeaderSize + 4 * 4 + 1 + 16> own_{};
    std::size_t own_used_ = 0;
    std::array<Piece, kMaxSlices> pieces_{};
    std::array<std::span<const std::byte>, kMaxSlices> slices_{};
    std::size_t count_ = 0;
    FrameHeader header_{};
};

}  // namespace vorn::proto
