#include "proto/row_run.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::proto {

namespace {

std::uint32_t load_u32(const std::byte* p) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

}  // namespace

std::uint64_t RowRun::due() const {
    const std::uint64_t current = row_left_ > 0 ? row_left_ : 4 - length_have_;
    return current + 4 * (rows_left_ - 1);
}

std::span<std::byte> RowRun::space() {
    if (done()) {
        return {};
    }
    const std::uint64_t due_bytes = due();
    const auto room = part_->last_block().spare(
        static_cast<std::size_t>(std::min<std::uint64_t>(due_bytes, kMinRoom)));
    return room.first(static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), due_bytes)));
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
        while (length_have_ == 0 && end - at >= 4 && !done()) {
            const std::uint32_t length = load_u32(at);
            if (static_cast<std::size_t>(end - at) - 4 < length ||
                block->row_data().size() + std::uint64_t{length} > max_block) {
                break;
            }
            block->begin_row();
            append(*block, at + 4, length);
            at += 4 + std::size_t{length};
            finish_row(*block);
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
            block = &start_row(*block, load_u32(length_.data()), at, end);
        }
    }
}

}  // namespace vorn::proto
