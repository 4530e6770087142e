#include "proto/frame_header.hpp"

#include "proto/little_endian.hpp"

namespace vorn::proto {

namespace {

template <class T>
void put_le(std::byte* out, T value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<std::byte>(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

std::array<std::byte, kFrameHeaderSize> FrameHeader::encode() const {
    std::array<std::byte, kFrameHeaderSize> out{};
    put_le(out.data(), version, 2);
    put_le(out.data() + 2, opcode, 4);
    put_le(out.data() + 6, tag, 16);
    put_le(out.data() + 22, body_length, 4);
    return out;
}

FrameHeader FrameHeader::decode(std::span<const std::byte, kFrameHeaderSize> bytes) {
    FrameHeader h;
    h.version = load_le<std::uint16_t>(bytes.data());
    h.opcode = load_le<std::uint32_t>(bytes.data() + 2);
    h.tag = make_tag(load_le<std::uint64_t>(bytes.data() + 6),
                     load_le<std::uint64_t>(bytes.data() + 14));
    h.body_length = load_le<std::uint32_t>(bytes.data() + 22);
    return h;
}

}  // namespace vorn::proto
