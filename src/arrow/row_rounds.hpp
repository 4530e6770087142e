// The stored rows of a block, taken a round at a time: every column takes a
// round's rows in turn while they are still in the cache, so the rows are
// read from memory once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/rows_buffer.hpp"

namespace vorn::arrow {

// Rows taken per round. Measured: 128 rows of 24 bytes beat 256 by a sixth
// with four nullable columns, and 1024 lose.
inline constexpr std::size_t kChunkRows = 128;

// The rows of a round at a fixed stride: rows of fixed size, where no
// per-row address is needed.
struct StridedRows {
    const std::byte* first;
    std::size_t stride;
    std::size_t count;

    std::size_t size() const { return count; }
    const std::byte* data(std::size_t i) const { return first + i * stride; }
    std::size_t length(std::size_t) const { return stride; }
};

struct RowRef {
    const std::byte* data;
    std::size_t size;
};

// The rows of a round each at its own place.
struct ListedRows {
    const RowRef* refs;
    std::size_t count;

    std::size_t size() const { return count; }
    const std::byte* data(std::size_t i) const { return refs[i].data; }
    std::size_t length(std::size_t i) const { return refs[i].size; }
};

// A block of fixed-size rows whose size the caller has checked.
class StridedBlock {
  public:
    explicit StridedBlock(const proto::RowsBuffer& block)
        : data_(block.row_data().data()), row_size_(block.row_size()) {}

    // Rows start .. start + count - 1; all of them are long enough.
    StridedRows round(std::size_t start, std::size_t count) const {
        return {data_ + start * row_size_, row_size_, count};
    }
    std::span<const std::byte> row(std::size_t r) const {
        return {data_ + r * row_size_, row_size_};
    }

  private:
    const std::byte* data_;
    std::size_t row_size_;
};

// A block whose rows have offsets of their own.
class ListedBlock {
  public:
    ListedBlock(const proto::RowsBuffer& block, std::size_t fixed_len)
        : data_(block.row_data().data()),
          data_size_(block.row_data().size()),
          offs_(block.row_offs()),
          fixed_len_(fixed_len) {}

    // Rows start .. start + count - 1 up to the first that is shorter than
    // the row type's cells and bitmap.
    ListedRows round(std::size_t start, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            refs_[i] = ref(start + i);
            if (refs_[i].size < fixed_len_) return {refs_.data(), i};
        }
        return {refs_.data(), count};
    }
    std::span<const std::byte> row(std::size_t r) const {
        const RowRef at = ref(r);
        return {at.data, at.size};
    }

  private:
    RowRef ref(std::size_t r) const {
        const std::size_t end = r + 1 < offs_.size() ? offs_[r + 1] : data_size_;
        return {data_ + offs_[r], end - offs_[r]};
    }

    const std::byte* data_;
    std::size_t data_size_;
    std::span<const std::uint32_t> offs_;
    std::size_t fixed_len_;
    std::array<RowRef, kChunkRows> refs_{};
};

}  // namespace vorn::arrow
