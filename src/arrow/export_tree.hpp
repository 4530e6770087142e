// The ownership tree behind an exported ArrowArray or ArrowSchema: each node
// owns its children and what its C struct points to, and is owned by that
// struct through private_data once published.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::arrow {

// Node derives from ExportNode<Node, CStruct> and adds describe(CStruct&),
// which sets the fields of its own kind of struct.
template <typename Node, typename CStruct>
struct ExportNode {
    std::vector<std::unique_ptr<Node>> children;
    std::vector<CStruct> child_structs;
    std::vector<CStruct*> child_ptrs;

    void add_child(std::unique_ptr<Node> child) {
        children.push_back(std::move(child));
        child_structs.resize(children.size());
        child_ptrs.resize(children.size());
    }
};

template <typename Node, typename CStruct>
void release_export(CStruct* exported) {
    auto* node = static_cast<Node*>(exported->private_data);
    for (CStruct* child : node->child_ptrs) {
        // A consumer may have moved a child out and marked it released.
        if (child->release != nullptr) child->release(child);
    }
    delete node;
    exported->release = nullptr;
}

// Cannot fail: every allocation happened while the nodes were built.
template <typename Node, typename CStruct>
void publish(std::unique_ptr<Node> node, CStruct* out) noexcept {
    for (std::size_t i = 0; i < node->children.size(); ++i) {
        publish(std::move(node->children[i]), &node->child_structs[i]);
        node->child_ptrs[i] = &node->child_structs[i];
    }
    node->describe(*out);
    out->n_children = static_cast<std::int64_t>(node->child_ptrs.size());
    out->children = node->child_ptrs.empty() ? nullptr : node->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = release_export<Node, CStruct>;
    out->private_data = node.release();
}

}  // namespace vorn::arrow
