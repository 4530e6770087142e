#include "arrow/record_schema.hpp"

#include <memory>
#include <string>

#include "arrow/column_shape.hpp"
#include "arrow/schema_node.hpp"

namespace vorn::arrow {
namespace {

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
