#include "arrow/bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vorn::arrow {
namespace {

bool bit_at(const std::vector<std::byte>& bitmap, std::size_t row) {
    return ((std::to_integer<unsigned>(bitmap[row / 8]) >> (row % 8)) & 1U) != 0;
}

// Every start and length of a round around a few bytes: the groups cover each
// row once, in order, each inside one byte, and whole bytes only where aligned
// (an empty round may come as one empty group, which stores nothing).
TEST(Bitmap, GroupsTileTheRowsByteByByte) {
    for (std::size_t first = 0; first < 17; ++first) {
        for (std::size_t count = 0; count < 26; ++count) {
            SCOPED_TRACE(::testing::Message() << "first " << first << ", count " << count);
            std::size_t next = 0;
            for_each_bitmap_byte(first, count, [&](std::size_t i, auto n, unsigned shift) {
                const std::size_t size = n;
                EXPECT_EQ(i, next);
                EXPECT_EQ(shift, (first + i) % 8);
                if (size > 0) {
                    EXPECT_EQ((first + i) / 8, (first + i + size - 1) / 8) << "one byte per group";
                }
                if constexpr (std::is_same_v<decltype(n), WholeByte>) {
                    EXPECT_EQ(shift, 0U);
                }
                next = i + size;
            });
            EXPECT_EQ(next, count);
        }
    }
}

// Rounds of uneven lengths, so that rounds share bytes: the bitmap comes out
// as if set row by row.
TEST(Bitmap, PutBitsOverRoundsMatchesRowByRow) {
    std::mt19937 random(7);
    std::vector<bool> expected(300);
    for (std::size_t r = 0; r < expected.size(); ++r) expected[r] = (random() & 1U) != 0;
    std::vector<std::byte> bitmap((expected.size() + 7) / 8);
    const std::size_t rounds[] = {3, 8, 13, 1, 64, 7, 9, 128, 67};
    std::size_t first = 0;
    for (const std::size_t count : rounds) {
        put_bits(bitmap.data(), first, count, [&](std::size_t i, auto n) {
            unsigned bits = 0;
            for (std::size_t k = 0; k < n; ++k) bits |= (expected[first + i + k] ? 1U : 0U) << k;
            return bits;
        });
        first += count;
    }
    ASSERT_EQ(first, expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(bit_at(bitmap, r), expected[r]) << r;
}

TEST(Bitmap, PackLowBitsTakesBitZeroOfEachByte) {
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::uint64_t lows = 0;
        for (unsigned k = 0; k < 8; ++k) lows |= std::uint64_t{(bits >> k) & 1U} << (8 * k);
        EXPECT_EQ(pack_low_bits(lows), bits);
    }
}

// Each byte value in each place, beside neighbours that would carry into it
// or take a carry from it.
TEST(Bitmap, NonzeroBytesLooksAtEachByteAlone) {
    const std::uint64_t neighbours[] = {0, ~std::uint64_t{0}, 0x8080808080808080ULL};
    for (const std::uint64_t others : neighbours) {
        for (unsigned k = 0; k < 8; ++k) {
            for (unsigned value = 0; value < 256; ++value) {
                const std::uint64_t mask = std::uint64_t{0xff} << (8 * k);
                const std::uint64_t word = (others & ~mask) | (std::uint64_t{value} << (8 * k));
                const std::uint64_t flags = nonzero_bytes(word);
                EXPECT_EQ((flags >> (8 * k)) & 0xffU, value != 0 ? 1U : 0U)
                    << "byte " << k << " = " << value;
                EXPECT_EQ(flags & ~kLowBits, 0U);
            }
        }
    }
}

TEST(Bitmap, LowBits) {
    EXPECT_EQ(low_bits(std::size_t{0}), 0U);
    EXPECT_EQ(low_bits(std::size_t{3}), 0b111U);
    EXPECT_EQ(low_bits(WholeByte{}), 0xffU);
}

// Sizes on both sides of whole words, so the word loop and the byte tail
// both count.
TEST(Bitmap, CountUnsetOverWordsAndTail) {
    std::mt19937 random(11);
    for (std::size_t rows = 0; rows < 200; rows += 7) {
        std::vector<std::byte> bitmap((rows + 7) / 8);
        std::int64_t unset = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            if ((random() & 3U) != 0) {
                bitmap[r / 8] |= std::byte{1} << (r % 8);
            } else {
                ++unset;
            }
        }
        EXPECT_EQ(count_unset(bitmap.data(), bitmap.size(), rows), unset) << rows << " rows";
    }
}

}  // namespace
}  // namespace vorn::arrow
