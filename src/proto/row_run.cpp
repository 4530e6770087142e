#include "proto/row_run.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "proto/little_endian.hpp"

namespace vorn::proto {

namespace {

// Moves n bytes down from `from` to `to` (to <= from; the ranges may overlap).
// Rows are mostly short, so those are moved through registers, not a call.
inline void move_down(std::byte* to, const std::byte* from, std::size_t n) {
    if (n >= 16 && n <= 32) {
        std::array<std::byte, 16> head;
        std::array<std::byte, 16> tail;
        std::memcpy(head.data(), from, 16);
        std::memcpy(tail.data(), from + n - 16, 16);
        std::memcpy(to, head.data(), 16);
        std::memcpy(to + n - 16, tail.data(), 16);
    } else if (n > 0) {
        std::memmove(to, from, n);
    }
}

// Takes the whole rows at the start of [at, end), at most `rows` of them,
// while they fit the block: each moves down over its prefix to the end of
// the block's rows. Returns how many it took; `at` ends behind the last.
// The block is updated once at the end: its fields would otherwise be
// reloaded after every row's bytes are stored.
std::uint64_t take_whole_rows(RowsBuffer& block, std::byte*& at_ref, const std::byte* end,
                              std::uint64_t rows, std::uint64_t max_block) {
    std::byte* at = at_ref;
    std::byte* const first = block.spare(0).data();
    std::byte* to = first;
    const std::uint64_t start = block.row_data().size();
    const bool offsets = block.has_row_offs();
    std::uint64_t taken = 0;
    while (taken < rows && end - at >= 4) {
        const std::uint32_t length = load_le<std::uint32_t>(at);
        const auto size = start + static_cast<std::uint64_t>(to - first);
        if (static_cast<std::size_t>(end - at) - 4 < length || size + length > max_block) {
            break;
        }
        if (offsets) {
            // Blocks never exceed max_part_size (at most 2^32 - 1), so this fits.
            block.add_row_offset(static_cast<std::uint32_t>(size));
        }
        move_down(to, at + 4, length);
        to += length;
        at += 4 + std::size_t{length};
        ++taken;
    }
    block.extend(static_cast<std::size_t>(to - first));
    block.count_rows(static_cast<std::size_t>(taken));
    at_ref = at;
    return taken;
}

}  // namespace

std::uint64_t RowRun::due() const {
    const std::uint64_t current = row_left_ > 0 ? row_left_ : 4 - length_have_;
    return current + 4 * (rows_left_ - 1);
}

// The bytes at the start of `arrived` that are rows: the rest of the arriving
// row and the whole rows after it.
std::uint64_t RowRun::rows_in(std::span<const std::byte> arrived) const {
    if (length_have_ > 0 || row_left_ > arrived.size()) {
        return 0;
    }
    std::uint64_t at = row_left_;
    std::uint64_t rows = row_left_ > 0 ? 1 : 0;
    while (rows < rows_left_ && arrived.size() - at >= 4) {
        const std::uint64_t length = load_le<std::uint32_t>(arrived.data() + at);
        if (arrived.size() - at - 4 < length) {
            break;
        }
        at += 4 + length;
        ++rows;
    }
    return at;
}

std::span<std::byte> RowRun::space(std::span<const std::byte> arrived) {
    if (done()) {
        return {};
    }
    const std::uint64_t due_bytes = std::max(due(), rows_in(arrived));
    RowsBuffer& block = part_->last_block();
    // Rows of the row type's size, as announced: a hint only, which may reuse
    // memory already held but never allocates.
    const std::uint64_t expected =
        std::min(block.row_data().size() + rows_left_ * block.row_size(), part_->max_part_size());
    const auto room =
        block.spare(static_cast<std::size_t>(std::min<std::uint64_t>(due_bytes, kMinRoom)),
                    static_cast<std::size_t>(expected));
    return room.first(
        static_cast<std::size_t>(std::min<std::uint64_t>({room.size(), due_bytes, kMaxSpan})));
}

void RowRun::append(RowsBuffer& block, const std::byte* from, std::size_t k) {
    std::byte* to = block.spare(0).data();
    if (to != from && k > 0) {
        std::memmove(to, from, k);
    }
    block.extend(k);
}

RowsBuffer& RowRun::start_row(RowsBuffer& block, std::uint32_t length, std::byte*& from,
                              std::byte*& end) {
    RowsBuffer* target = &block;
    if (block.row_data().size() + std::uint64_t{length} > part_->max_part_size()) {
        // The bytes behind this prefix lie in the full block's free space; a
        // new block may move the blocks, so they wait aside.
        const std::vector<std::byte> rest(from, end);
        block.shrink_to_fit();
        target = &part_->block_for(length);
        std::byte* to = target->spare(rest.size()).data();
        if (!rest.empty()) {
            std::memcpy(to, rest.data(), rest.size());
        }
        from = to;
        end = to + rest.size();
    }
    target->begin_row();
    row_left_ = length;
    if (length == 0) {
        finish_row(*target);
    }
    return *target;
}

void RowRun::finish_row(RowsBuffer& block) {
    if (--rows_left_ == 0) {
        block.shrink_to_fit();
    }
}

void RowRun::filled(std::size_t n) {
    RowsBuffer* block = &part_->last_block();
    std::byte* at = block->spare(0).data();
    std::byte* end = at + n;
    const std::uint64_t max_block = part_->max_part_size();
    while (at < end && !done()) {
        if (row_left_ > 0) {
            // The rest of a row that began in an earlier span.
            const auto k = static_cast<std::size_t>(
                std::min<std::uint64_t>(row_left_, static_cast<std::size_t>(end - at)));
            append(*block, at, k);
            at += k;
            row_left_ -= k;
            if (row_left_ == 0) {
                finish_row(*block);
            }
            continue;
        }
        // Whole rows: the common case, one prefix read and one move per row.
        if (length_have_ == 0) {
            rows_left_ -= take_whole_rows(*block, at, end, rows_left_, max_block);
            if (done()) {
                block->shrink_to_fit();
            }
        }
        if (at == end || done()) {
            break;
        }
        // A prefix cut by the end of the span, a row that goes on in the next
        // span, or a row that needs a new block.
        const std::size_t k =
            std::min<std::size_t>(4 - length_have_, static_cast<std::size_t>(end - at));
        std::memcpy(length_.data() + length_have_, at, k);
        length_have_ += k;
        at += k;
        if (length_have_ == 4) {
            length_have_ = 0;
            block = &start_row(*block, load_le<std::uint32_t>(length_.data()), at, end);
        }
    }
}

}  // namespace vorn::proto
