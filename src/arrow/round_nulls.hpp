// The null bits of a round's rows, gathered once for every nullable column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arrow/bitmap.hpp"
#include "arrow/row_rounds.hpp"
#include "proto/row_type.hpp"

namespace vorn::arrow {

// The null bitmaps of a round's rows byte by byte: for each bitmap byte that a
// nullable column reads, that byte of every row of the round side by side,
// gathered once for the up to eight columns that share it.
class RoundNulls {
  public:
    explicit RoundNulls(const proto::RowType& type) : row_size_(type.row_size()) {
        if (!type.any_nullable()) return;
        const std::size_t bitmap_bytes = (type.num_columns() + 7) / 8;
        for (std::size_t b = 0; b < bitmap_bytes; ++b) {
            for (std::size_t j = 8 * b; j < std::min(8 * b + 8, type.num_columns()); ++j) {
                if (type.column(j).nullable) {
                    read_.push_back(b);
                    break;
                }
            }
        }
        bytes_.assign(bitmap_bytes * kRowsPerByte, 0);
    }

    template <typename Rows>
    void gather(Rows rows) {
        for (const std::size_t b : read_) {
            std::uint8_t* out = bytes_.data() + b * kRowsPerByte;
            const std::size_t at = row_size_ - 1 - b;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                out[i] = std::to_integer<std::uint8_t>(rows.data(i)[at]);
            }
        }
    }

    // Byte b of the bitmaps (columns 8b .. 8b + 7) of the round's rows; eight
    // bytes can be read from any row of the round.
    const std::uint8_t* bytes(std::size_t b) const { return bytes_.data() + b * kRowsPerByte; }

  private:
    static constexpr std::size_t kRowsPerByte = kChunkRows + 8;

    std::size_t row_size_;
    std::vector<std::size_t> read_;
    std::vector<std::uint8_t> bytes_;
};

// Where a column's null bit is, held in locals by the fill loops: values are
// stored through std::byte pointers, which may alias anything, so members
// would be read again for every row.
struct NullBit {
    const std::uint8_t* bytes;  // the round's bitmap bytes that hold the bit
    unsigned bit;

    bool valid(std::size_t i) const { return ((bytes[i] >> bit) & 1U) == 0; }
    // The validity of the round's rows i .. i + n - 1 as bits 0 .. n - 1.
    template <typename N>
    unsigned valid_bits(std::size_t i, N n) const {
        std::uint64_t nulls;
        std::memcpy(&nulls, bytes + i, sizeof nulls);
        return pack_low_bits(~(nulls >> bit) & kLowBits) & low_bits(n);
    }
};

}  // namespace vorn::arrow
