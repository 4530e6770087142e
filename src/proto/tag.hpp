// The 128-bit request tag carried by every frame header.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::proto {

// __extension__ keeps -Wpedantic quiet about the (GCC and Clang) 128-bit type.
__extension__ typedef unsigned __int128 u128;

using Tag = u128;

constexpr Tag make_tag(std::uint64_t low, std::uint64_t high = 0) {
    return (static_cast<Tag>(high) << 64) | low;
}
constexpr std::uint64_t tag_low(Tag tag) {
    return static_cast<std::uint64_t>(tag);
}
constexpr std::uint64_t tag_high(Tag tag) {
    return static_cast<std::uint64_t>(tag >> 64);
}

// The tag in decimal, as log lines and debug forms show it.
std::string tag_text(Tag tag);

}  // namespace vorn::proto
