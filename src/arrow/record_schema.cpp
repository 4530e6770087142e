#include "arrow/record_schema.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "arrow/column_shape.hpp"
#include "arrow/export_tree.hpp"

namespace vorn::arrow {
namespace {

// One field of an exported schema and the texts it points to.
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

void append_i32(std::string& out, std::size_t value) {
    const auto v = static_cast<std::int32_t>(value);
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);  // native byte order, as the interface wants
    out.append(bytes, sizeof v);
}

// The metadata encoding: pair count, then each key and value with its length.
std::string one_pair_metadata(std::string_view key, std::string_view value) {
    std::string out;
    append_i32(out, 1);
    append_i32(out, key.size());
    out.append(key);
    append_i32(out, value.size());
    out.append(value);
    return out;
}

std::unique_ptr<SchemaNode> make_node(std::string format, std::string name, std::int64_t flags) {
    auto node = std::make_unique<SchemaNode>();
    node->format = std::move(format);
    node->name = std::move(name);
    node->flags = flags;
    return node;
}

std::unique_ptr<SchemaNode> field_node(const proto::Column& column, bool large) {
    const ColumnShape shape = shape_of(column);
    std::string format;
    switch (shape.kind) {
        case ShapeKind::Bool:
            format = "b";
            break;
        case ShapeKind::Primitive:
            format = shape.element_format;
            break;
        case ShapeKind::Pair:
            format = "+w:2";
            break;
        case ShapeKind::Binary:
            format = large ? "Z" : "z";
            break;
        case ShapeKind::Text:
            format = large ? "U" : "u";
            break;
    }
    auto field =
        make_node(std::move(format), column.name, column.nullable ? ARROW_FLAG_NULLABLE : 0);
    field->metadata = one_pair_metadata("vorn.type", column.type.display());
    if (shape.kind == ShapeKind::Pair) {
        // The elements never hold nulls, but a nullable child keeps the type
        // equal to the plain fixed_size_list(element, 2) of Arrow libraries.
        field->add_child(make_node(shape.element_format, "item", ARROW_FLAG_NULLABLE));
    }
    return field;
}

}  // namespace

void export_record_schema(const proto::RowType& type, const LargeColumns& large, ArrowSchema* out) {
    auto root = make_node("+s", "", 0);
    const auto columns = type.columns();
    root->children.reserve(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) {
        root->add_child(field_node(columns[j], j < large.size() && large[j]));
    }
    publish(std::move(root), out);
}

}  // namespace vorn::arrow
