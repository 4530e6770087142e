// A node of an exported array: its length, null count and buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "arrow/c_data_interface.hpp"
#include "arrow/export_tree.hpp"
#include "arrow/owned_buffer.hpp"

namespace vorn::arrow {

struct ArrayNode : ExportNode<ArrayNode, ArrowArray> {
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<OwnedBuffer> owned;
    std::vector<const void*> buffers;

    // A buffer slot: nullptr for an absent buffer, else owned memory.
    void add_buffer(OwnedBuffer buffer) {
        buffers.push_back(buffer.data());
        owned.push_back(std::move(buffer));
    }
    void add_absent_buffer() { buffers.push_back(nullptr); }

    void describe(ArrowArray& out) {
        out.length = length;
        out.null_count = null_count;
        out.offset = 0;
        out.n_buffers = static_cast<std::int64_t>(buffers.size());
        out.buffers = buffers.data();
    }
};

}  // namespace vorn::arrow
