// The fixed 26-byte header in front of every frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/tag.hpp"

namespace vorn::proto {

inline constexpr std::size_t kFrameHeaderSize = 26;
inline constexpr std::uint16_t kProtocolVersion = 1;

struct FrameHeader {
    std::uint16_t version = kProtocolVersion;  // read and ignored
    std::uint32_t opcode = 0;
    Tag tag = 0;
    std::uint32_t body_length = 0;

    std::array<std::byte, kFrameHeaderSize> encode() const;
    static FrameHeader decode(std::span<const std::byte, kFrameHeaderSize> bytes);

    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

}  // namespace vorn::proto
