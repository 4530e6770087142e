#include "arrow/column_shape.hpp"

namespace vorn::arrow {
namespace {

using proto::PhysicalKind;

const char* primitive_format(PhysicalKind kind, std::uint8_t width) {
    const bool is_float = kind == PhysicalKind::Float || kind == PhysicalKind::FloatPair;
    if (is_float) return width == 32 ? "f" : "g";
    const bool is_signed = kind == PhysicalKind::Int || kind == PhysicalKind::IntPair;
    switch (width) {
        case 8:
            return is_signed ? "c" : "C";
        case 16:
            return is_signed ? "s" : "S";
        case 32:
            return is_signed ? "i" : "I";
        default:
            return is_signed ? "l" : "L";
    }
}

}  // namespace

ColumnShape shape_of(const proto::Column& column) {
    const proto::PhysicalType& physical = column.physical;
    switch (physical.kind()) {
        case PhysicalKind::Bool:
            return {ShapeKind::Bool, "", 0};
        case PhysicalKind::VarLen:
            return {column.type.is_text() ? ShapeKind::Text : ShapeKind::Binary, "", 0};
        case PhysicalKind::Int:
        case PhysicalKind::UInt:
        case PhysicalKind::Float:
            return {ShapeKind::Primitive, primitive_format(physical.kind(), physical.width()),
                    physical.size()};
        case PhysicalKind::IntPair:
        case PhysicalKind::UIntPair:
        case PhysicalKind::FloatPair:
            return {ShapeKind::Pair, primitive_format(physical.kind(), physical.width()),
                    physical.size()};
    }
    return {ShapeKind::Binary, "", 0};
}

}  // namespace vorn::arrow
