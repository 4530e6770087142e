// Kernels over Arrow bitmaps (bit i of byte i / 8, lowest bit first) and over
// eight bytes side by side in a word, so that eight rows' bits are worked out
// at once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorn::arrow {

// A whole byte of a bitmap's rows, as a count known when compiling: loops
// over such a group unroll and test each bit with a constant mask.
using WholeByte = std::integral_constant<std::size_t, 8>;

// Splits output rows first .. first + count - 1 into the groups that share a
// byte of a bitmap and calls group(i, n, shift) for each: the round's rows
// i .. i + n - 1, whose bits start at bit `shift` of their byte. Whole bytes
// come as n = WholeByte{} and shift 0.
template <typename Group>
void for_each_bitmap_byte(std::size_t first, std::size_t count, Group&& group) {
    std::size_t i = 0;
    if (first % 8 != 0) {
        i = std::min(count, 8 - first % 8);
        group(std::size_t{0}, i, static_cast<unsigned>(first % 8));
    }
    for (; i + 8 <= count; i += 8) group(i, WholeByte{}, 0U);
    if (i < count) group(i, count - i, 0U);
}

// Stores the bits of a group whose first row is output row `row`: a whole
// byte is written; a part of one is or-ed in, as the rounds before and after
// share that byte (bitmaps start zeroed).
template <typename N>
void store_group_bits(std::byte* bitmap, std::size_t row, unsigned bits, unsigned shift) {
    if constexpr (std::is_same_v<N, WholeByte>) {
        bitmap[row / 8] = static_cast<std::byte>(bits);
    } else {
        bitmap[row / 8] |= static_cast<std::byte>(bits << shift);
    }
}

// Sets the bits of output rows first .. first + count - 1 in a zeroed bitmap,
// bits(i, n) giving those of the round's rows i .. i + n - 1 as bits 0 .. n - 1.
template <typename Bits>
void put_bits(std::byte* bitmap, std::size_t first, std::size_t count, Bits&& bits) {
    for_each_bitmap_byte(first, count, [&](std::size_t i, auto n, unsigned shift) {
        store_group_bits<decltype(n)>(bitmap, first + i, bits(i, n), shift);
    });
}

inline constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Bit 0 of each byte of `lows`, whose other bits are clear, as bits 0 .. 7:
// the product moves bit 0 of byte k to bit 56 + k, and nothing carries.
inline unsigned pack_low_bits(std::uint64_t lows) {
    return static_cast<unsigned>((lows * 0x0102040810204080ULL) >> 56);
}

// Bit 0 of each byte of `bytes` set when that byte is not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kSevenBits = 0x7f7f7f7f7f7f7f7fULL;
    return ((((bytes & kSevenBits) + kSevenBits) | bytes) >> 7) & kLowBits;
}

// Bits 0 .. n - 1 set.
template <typename N>
unsigned low_bits(N n) {
    return (1U << n) - 1U;
}

// The zero bits among the first `count` of a bitmap of `size` bytes whose
// later bits are zero.
inline std::int64_t count_unset(const std::byte* bitmap, std::size_t size, std::size_t count) {
    std::size_t set = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bitmap + at, sizeof word);
        set += static_cast<std::size_t>(std::popcount(word));
    }
    for (; at < size; ++at) {
        set += static_cast<std::size_t>(std::popcount(std::to_integer<unsigned>(bitmap[at])));
    }
    return static_cast<std::int64_t>(count - set);
}

}  // namespace vorn::arrow
