// A node of an exported schema: one field, the texts its ArrowSchema points
// to, and its children.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "arrow/c_data_interface.hpp"
#include "arrow/export_tree.hpp"

namespace vorn::arrow {

struct SchemaNode : ExportNode<SchemaNode, ArrowSchema> {
    std::string format;
    std::string name;
    std::string metadata;  // empty: none
    std::int64_t flags = 0;

    void describe(ArrowSchema& out) const {
        out.format = format.c_str();
        out.name = name.c_str();
        out.metadata = metadata.empty() ? nullptr : metadata.data();
        out.flags = flags;
    }
};

inline std::unique_ptr<SchemaNode> make_node(std::string format, std::string name,
                                             std::int64_t flags) {
    auto node = std::make_unique<SchemaNode>();
    node->format = std::move(format);
    node->name = std::move(name);
    node->flags = flags;
    return node;
}

// The metadata encoding of one key and value: pair count, then each text with
// its length, in native byte order as the interface wants.
inline std::string one_pair_metadata(std::string_view key, std::string_view value) {
    std::string out;
    const auto append_i32 = [&out](std::size_t n) {
        const auto v = static_cast<std::int32_t>(n);
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        out.append(bytes, sizeof v);
    };
    append_i32(1);
    append_i32(key.size());
    out.append(key);
    append_i32(value.size());
    out.append(value);
    return out;
}

}  // namespace vorn::arrow
