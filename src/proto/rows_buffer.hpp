// One block of received rows, kept exactly as the server sent them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/raw_buffer.hpp"
#include "proto/result.hpp"
#include "proto/row_type.hpp"

namespace vorn::proto {

class RowsBuffer {
  public:
    explicit RowsBuffer(const RowType& type) : RowsBuffer(type.row_size(), type.is_varlen()) {}
    RowsBuffer(std::uint16_t row_size, bool has_row_offs)
        : row_size_(row_size), has_row_offs_(has_row_offs) {}

    // Appends a row of `length` zero bytes and returns them for filling.
    // Only for lengths already backed by data (builders, tests).
    std::span<std::byte> append_row(std::size_t length);
    void append_row(std::span<const std::byte> bytes);

    // Receiving: the decoder writes into spare(), starts rows at the end of
    // row_data with begin_row() and adds their bytes with extend(). `expected`
    // bytes of rows in all is a hint (see RawBuffer::spare).
    std::span<std::byte> spare(std::size_t at_least, std::size_t expected = 0) {
        return row_data_.spare(at_least, expected);
    }
    void begin_row() {
        if (has_row_offs_) {
            // Blocks never exceed max_part_size (at most 2^32 - 1), so this fits.
            row_offs_.push_back(static_cast<std::uint32_t>(row_data_.size()));
        }
        ++row_count_;
    }
    void extend(std::size_t n) { row_data_.extend(n); }
    // In bulk: the offset of each row (var-length row types only), the bytes
    // with extend(), then the number of rows.
    void add_row_offset(std::uint32_t offset) { row_offs_.push_back(offset); }
    void count_rows(std::size_t n) { row_count_ += n; }
    // Gives back the room no row will use.
    void shrink_to_fit() {
        row_data_.shrink_to_fit();
        row_offs_.shrink_to_fit();
    }

    std::uint16_t row_size() const { return row_size_; }
    bool has_row_offs() const { return has_row_offs_; }
    std::span<const std::uint32_t> row_offs() const { return row_offs_.span(); }
    std::span<const std::byte> row_data() const { return row_data_.span(); }
    // Counted as rows arrive, so a row type without columns counts too.
    std::size_t row_count() const { return row_count_; }

    // Row i; fixed-size rows whose data does not match row_size are an error.
    Result<std::span<const std::byte>> row(std::size_t i) const;

    // RowsBuffer { row_size: N, row_data: b"...", row_offs: None }
    std::string debug() const;

  private:
    // A small result's rows and offsets stay in the block: no allocations
    // of their own.
    static constexpr std::size_t kInlineOffsets = 4;
    static constexpr std::size_t kInlineBytes = 64;

    std::uint16_t row_size_;
    bool has_row_offs_;
    RawBuffer<std::uint32_t, kInlineOffsets> row_offs_;
    RawBuffer<std::byte, kInlineBytes> row_data_;
    std::size_t row_count_ = 0;
};

}  // namespace vorn::proto
