// The rows section of one result part as it arrives: per row a u32 length and
// that many bytes. Spans of the stream are written straight behind the last
// block's rows; scanning a span moves each row down over its length prefix, so
// the block holds the rows back to back and nothing else, and each row costs
// one move and, for var-length row types, one offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/result_part.hpp"

namespace vorn::proto {

class RowRun {
  public:
    // Free space asked of a block at least, when that many bytes are due.
    static constexpr std::size_t kMinRoom = 64 * 1024;
    // Bytes read at once at most: the row scan then finds them still in the
    // core's cache, where the kernel's copy left them.
    static constexpr std::size_t kMaxSpan = 256 * 1024;

    RowRun() = default;
    RowRun(ResultPart& part, std::uint32_t rows) : part_(&part), rows_left_(rows) {}

    bool done() const { return rows_left_ == 0; }
    // True while a length prefix is due rather than row bytes.
    bool at_length() const { return row_left_ == 0; }

    // Where the next bytes go: free space behind the last block's rows, never
    // longer than what certainly belongs to the rows section (every row still
    // due has at least its 4 length bytes), so it never takes in bytes that
    // follow the rows. Non-empty until done(). `arrived`: bytes already at
    // hand that come next; the rows complete in them are taken in one go, in
    // room of their size.
    std::span<std::byte> space(std::span<const std::byte> arrived = {});
    // The first n bytes of space() arrived.
    void filled(std::size_t n);

  private:
    std::uint64_t due() const;
    std::uint64_t rows_in(std::span<const std::byte> arrived) const;
    // Moves the k arrived bytes at `from` to the end of the block's rows.
    void append(RowsBuffer& block, const std::byte* from, std::size_t k);
    // The row of `length` bytes starts; the bytes [from, end) that arrived after
    // its prefix move along if it needs a new block. Returns the block.
    RowsBuffer& start_row(RowsBuffer& block, std::uint32_t length, std::byte*& from,
                          std::byte*& end);
    void finish_row(RowsBuffer& block);

    ResultPart* part_ = nullptr;
    std::uint64_t rows_left_ = 0;  // rows not complete, the arriving one included
    std::uint64_t row_left_ = 0;   // bytes of the arriving row still due
    std::array<std::byte, 4> length_{};
    std::size_t length_have_ = 0;
};

}  // namespace vorn::proto
