#include "proto/frame_header.hpp"

namespace vorn::proto {

namespace {

template <class T>
void put_le(std::byte* out, T value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<std::byte>(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

template <class T>
T get_le(const std::byte* in, std::size_t width) {
    T value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    }
    return value;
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
    h.version = get_le<std::uint16_t>(bytes.data(), 2);
    h.opcode = get_le<std::uint32_t>(bytes.data() + 2, 4);
    h.tag = get_le<Tag>(bytes.data() + 6, 16);
    h.body_length = get_le<std::uint32_t>(bytes.data() + 22, 4);
    return h;
}

}  // namespace vorn::proto
