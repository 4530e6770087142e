// One block of received rows, kept exactly as the server sent them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/result.hpp"
#include "proto/row_type.hpp"

namespace vorn::proto {

class RowsBuffer {
  public:
    explicit RowsBuffer(const RowType& type) : RowsBuffer(type.row_size(), type.is_varlen()) {}
    RowsBuffer(std::uint16_t row_size, bool has_row_offs)
        : row_size_(row_size), has_row_offs_(has_row_offs) {}

    // Appends a row of `length` zero bytes and returns them for filling.
    // Only for lengths already backed by data (builders, tests); the decoder
    // grows rows piecewise with begin_row/grow_row.
    std::span<std::byte> append_row(std::size_t length);
    void append_row(std::span<const std::byte> bytes);

    // Starts a new row at the current end of row_data.
    void begin_row();
    // Appends n zero bytes to the row being received and returns them.
    std::span<std::byte> grow_row(std::size_t n);
    // Drops the last n bytes (an unfilled tail of grow_row).
    void shrink(std::size_t n);

    std::uint16_t row_size() const { return row_size_; }
    bool has_row_offs() const { return has_row_offs_; }
    std::span<const std::uint32_t> row_offs() const { return row_offs_; }
    std::span<const std::byte> row_data() const { return row_data_; }
    // Counted as rows arrive, so a row type without columns counts too.
    std::size_t row_count() const { return row_count_; }

    // Row i; fixed-size rows whose data does not match row_size are an error.
    Result<std::span<const std::byte>> row(std::size_t i) const;

    // RowsBuffer { row_size: N, row_data: b"...", row_offs: None }
    std::string debug() const;

  private:
    std::uint16_t row_size_;
    bool has_row_offs_;
    std::vector<std::uint32_t> row_offs_;
    std::vector<std::byte> row_data_;
    std::size_t row_count_ = 0;
};

}  // namespace vorn::proto
