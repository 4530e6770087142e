// How a column of stored rows becomes an Arrow column: chosen by the
// column's physical type, and for variable-length values by whether they are
// text.
#pragma once

#include <cstdint>

#include "proto/row_type.hpp"

namespace vorn::arrow {

enum class ShapeKind : std::uint8_t {
    Bool,       // bit-packed booleans
    Primitive,  // intN, uintN, floatN: the cell's bytes as they are
    Pair,       // fixed-size list of two primitives, the cell's bytes as they are
    Binary,     // binary or large_binary
    Text,       // string or large_string
};

struct ColumnShape {
    ShapeKind kind = ShapeKind::Primitive;
    // Format string of the primitive (of one element for a pair); unused otherwise.
    const char* element_format = "";
    // Bytes of the primitive or of the whole pair; 0 otherwise.
    std::uint8_t cell_size = 0;
};

ColumnShape shape_of(const proto::Column& column);

}  // namespace vorn::arrow
