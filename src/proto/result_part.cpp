/*
 * Implements a decoded result part whose rows live in one or more RowsBuffer blocks; every row
 * lookup walks buffers() in order, turning an overall index into a block and an index inside it.
 * Filling goes through block_for, which moves the inline first block into more_ when a second
 * block is needed, so buffers() and last_block() see either first_ alone or all blocks in more_.
 * Metadata is stored either as an ExecStamp or as a full map and is expanded into a map only when
 * read.
 */
#include "proto/result_part.hpp"

#include <fmt/format.h>

#include "proto/row_access_error.hpp"

namespace vorn::proto {

// first_ is built from rtype_, not from the moved-from type; this relies on rtype_ being declared
// before first_.
ResultPart::ResultPart(RowType type, std::uint64_t max_part_size)
    : rtype_(std::move(type)), max_part_size_(max_part_size), first_(rtype_) {}

ResultPart::ExecStamp::ExecStamp(std::uint64_t exec_time, std::string_view guid)
    : exec_time_(exec_time) {
    // Texts of up to 23 characters stay inline, for example a 16-digit GUID with short_size_ 16;
    // only longer ones allocate.
    if (guid.size() <= kInlineGuid) {
        short_size_ = static_cast<std::uint8_t>(guid.size());
        guid.copy(short_guid_.data(), guid.size());
    } else {
        long_guid_ = guid;
    }
}

std::string_view ResultPart::ExecStamp::guid() const {
    // An empty long_guid_ selects the inline copy; a long GUID is never empty, since it has more
    // than 23 characters.
    return long_guid_.empty() ? std::string_view(short_guid_.data(), short_size_) : long_guid_;
}

std::optional<Metadata> ResultPart::metadata() const {
    if (const auto* stamp = std::get_if<ExecStamp>(&metadata_)) {
        Metadata metadata;
        metadata.insert("exec_time", MetaValue::uint(stamp->exec_time()));
        metadata.insert("guid", MetaValue::str(std::string(stamp->guid())));
        return metadata;
    }
    if (const auto* metadata = std::get_if<Metadata>(&metadata_)) {
        return *metadata;
    }
    return std::nullopt;
}

std::size_t ResultPart::row_count() const {
    std::size_t total = 0;
    for (const RowsBuffer& block : buffers()) {
        total += block.row_count();
    }
    return total;
}

// With blocks of 3 and 5 rows, index 4 skips the first block (rest becomes 1) and returns row 1 of
// the second.
Result<std::span<const std::byte>> ResultPart::row(std::size_t index) const {
    std::size_t rest = index;
    for (const RowsBuffer& block : buffers()) {
        if (rest < block.row_count()) {
            return block.row(rest);
        }
        rest -= block.row_count();
    }
    // Past the end, the error records the requested index and the total row count.
    return ErrorReport::make(
        RowAccessError{RowAccessErrorKind::RowOutOfRange, index, 0, 0, row_count()});
}

Result<RowView> ResultPart::row_view(std::size_t index) const {
    auto bytes = row(index);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return RowView(rtype_, *bytes);
}

Result<std::optional<std::span<const std::byte>>> ResultPart::next_row(RowCursor& cursor) const {
    using Next = std::optional<std::span<const std::byte>>;
    const std::span<const RowsBuffer> blocks = buffers();
    // A cursor past the last block stays there, so later calls return nullopt; an error leaves the
    // cursor unmoved, so the same row is hit again.
    while (cursor.block < blocks.size()) {
        const RowsBuffer& block = blocks[cursor.block];
        if (cursor.row < block.row_count()) {
            auto bytes = block.row(cursor.row);
            if (!bytes) {
                return std::move(bytes).error();
            }
            ++cursor.row;
            return Next(*bytes);
        }
        ++cursor.block;
        cursor.row = 0;
    }
    return Next();
}

Result<bool> ResultPart::is_null(std::size_t row_index, std::size_t column) const {
    auto view = row_view(row_index);
    if (!view) {
        return std::move(view).error();
    }
    return view->is_null(column);
}

Result<std::span<const std::byte>> ResultPart::cell(std::size_t row_index,
                                                    std::size_t column) const {
    auto view = row_view(row_index);
    if (!view) {
        return std::move(view).error();
    }
    return view->cell(column);
}

Result<std::span<const std::byte>> ResultPart::varlen_payload(std::size_t row_index,
                                                              std::size_t column) const {
    auto view = row_view(row_index);
    if (!view) {
        return std::move(view).error();
    }
    return view->varlen_payload(column);
}

std::string ResultPart::debug() const {
    std::string blocks;
    const std::span<const RowsBuffer> all = buffers();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) {
            blocks += ", ";
        }
        blocks += all[i].debug();
    }
    const std::optional<Metadata> metadata = this->metadata();
    const std::string meta = metadata ? "Some(" + metadata->debug() + ")" : "None";
    return fmt::format("Rows {{ rtype: {}, buffers: [{}], max_part_size: {}, metadata: {} }}",
                       rtype_.display(), blocks, max_part_size_, meta);
}

RowsBuffer& ResultPart::block_for(std::size_t length) {
    // Widening to 64 bits keeps the sum from overflowing; for example, with max_part_size 10, a
    // last block of 8 bytes and a 3-byte row, 11 exceeds 10 and a new block starts.
    if (last_block().row_data().size() + std::uint64_t{length} > max_part_size_) {
        if (more_.empty()) {
            // first_ moves into more_ before the new block so row order is kept; first_ is not
            // read again, since more_ stays non-empty from then on.
            more_.push_back(std::move(first_));
        }
        more_.emplace_back(rtype_);
    }
    return last_block();
}

void ResultPart::append_row(std::span<const std::byte> bytes) {
    block_for(bytes.size()).append_row(bytes);
}

}  // namespace vorn::proto
