#include "arrow/column_builder.hpp"

#include "arrow/column_shape.hpp"

namespace vorn::arrow {

std::unique_ptr<ColumnBuilder> make_builder(const proto::RowType& type, std::size_t column,
                                            std::size_t rows, bool large) {
    const ColumnShape shape = shape_of(type.column(column));
    switch (shape.kind) {
        case ShapeKind::Bool:
            return make_bool_builder(type, column, rows);
        case ShapeKind::Text:
            return make_varlen_builder(type, column, rows, true, large);
        case ShapeKind::Binary:
            return make_varlen_builder(type, column, rows, false, large);
        case ShapeKind::Primitive:
        case ShapeKind::Pair:
            break;
    }
    return make_fixed_builder(type, column, rows, shape.cell_size, shape.kind == ShapeKind::Pair);
}

}  // namespace vorn::arrow
