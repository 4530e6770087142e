// One successful result part: its row type, the row blocks, and metadata.
// Immutable once decoded; Python shares it as std::shared_ptr<const ResultPart>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/metadata.hpp"
#include "proto/result.hpp"
#include "proto/row_type.hpp"
#include "proto/row_view.hpp"
#include "proto/rows_buffer.hpp"

namespace vorn::proto {

inline constexpr std::uint64_t kDefaultMaxPartSize = 4294967295u;

// Where a walk stands: block index and row index inside the block.
struct RowCursor {
    std::size_t block = 0;
    std::size_t row = 0;
};

class ResultPart {
  public:
    // One empty block, max_part_size 4294967295, no metadata.
    explicit ResultPart(RowType type, std::uint64_t max_part_size = kDefaultMaxPartSize);

    const RowType& row_type() const { return rtype_; }
    std::span<const RowsBuffer> buffers() const {
        return more_.empty() ? std::span<const RowsBuffer>(&first_, 1) : more_;
    }
    std::uint64_t max_part_size() const { return max_part_size_; }
    // Built on each call from what was recorded.
    std::optional<Metadata> metadata() const;

    // Total rows over all blocks.
    std::size_t row_count() const;

    // Row `index` counted over all blocks.
    Result<std::span<const std::byte>> row(std::size_t index) const;
    Result<RowView> row_view(std::size_t index) const;

    // Walks rows in order, skipping empty blocks: the next row, nullopt at the
    // end (and on every later call), or an error for a malformed block.
    Result<std::optional<std::span<const std::byte>>> next_row(RowCursor& cursor) const;

    // Cell access by row index (see RowView).
    Result<bool> is_null(std::size_t row, std::size_t column) const;
    Result<std::span<const std::byte>> cell(std::size_t row, std::size_t column) const;
    Result<std::span<const std::byte>> varlen_payload(std::size_t row, std::size_t column) const;

    // Rows { rtype: ..., buffers: [...], max_part_size: N, metadata: None }
    std::string debug() const;

    // Filling, for the decoder and builders.
    // Block that can take `length` more bytes, starting a new one when the
    // last block would pass max_part_size.
    RowsBuffer& block_for(std::size_t length);
    RowsBuffer& last_block() { return more_.empty() ? first_ : more_.back(); }
    void append_row(std::span<const std::byte> bytes);
    void set_metadata(Metadata metadata) { metadata_ = std::move(metadata); }
    // What the decoder records for every successful part: {"exec_time": Uint,
    // "guid": Str}.
    void set_metadata(std::uint64_t exec_time, std::string_view guid) {
        metadata_.emplace<ExecStamp>(exec_time, guid);
    }
    void rename(std::string name) { rtype_.rename(std::move(name)); }

  private:
    RowType rtype_;
    std::uint64_t max_part_size_;
    // Nearly every part has one block, kept inline; from the second on, all
    // of them are in more_.
    RowsBuffer first_;
    std::vector<RowsBuffer> more_;
    // A decoded part's metadata is kept as its two values: a map per part
    // would cost the decoder allocations for something rarely read. A GUID
    // text is 16 digits, kept in place; a longer text goes to the heap.
    class ExecStamp {
      public:
        ExecStamp(std::uint64_t exec_time, std::string_view guid);
        std::uint64_t exec_time() const { return exec_time_; }
        std::string_view guid() const;

      private:
        static constexpr std::size_t kInlineGuid = 23;

        std::uint64_t exec_time_;
        std::uint8_t short_size_ = 0;
        std::array<char, kInlineGuid> short_guid_{};
        std::string long_guid_;
    };
    std::variant<std::monostate, ExecStamp, Metadata> metadata_;
};

}  // namespace vorn::proto
