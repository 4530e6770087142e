#include "proto/row_type.hpp"

#include <fmt/format.h>

#include "proto/row_type_error.hpp"

namespace vorn::proto {

Result<RowType> RowType::make(std::string name, std::vector<ColumnSpec> requested) {
    if (requested.size() > MAX_NUM_COLS) {
        return ErrorReport::make(RowTypeError{RowTypeErrorKind::TooManyColumns, requested.size()});
    }
    auto columns = std::make_shared<std::vector<Column>>();
    columns->reserve(requested.size());
    std::size_t offset = 0;
    bool any_nullable = false;
    bool varlen = false;
    for (ColumnSpec& column : requested) {
        const PhysicalType physical = column.type.physical();
        const std::size_t size = physical.size();
        any_nullable = any_nullable || column.nullable;
        varlen = varlen || column.type.is_varlen();
        // At most 1024 cells of at most 16 bytes: offsets fit 16 bits here,
        // and the row size check below refuses what does not.
        columns->push_back(Column{std::move(column.name), std::move(column.type), physical,
                                  column.nullable, static_cast<std::uint16_t>(offset),
                                  static_cast<std::uint16_t>(size)});
        offset += size;
    }
    const std::size_t bitmap = any_nullable ? (requested.size() + 7) / 8 : 0;
    const std::size_t row_size = (offset + bitmap + kAlignment - 1) / kAlignment * kAlignment;
    if (row_size > MAX_ROW_SIZE) {
        return ErrorReport::make(RowTypeError{RowTypeErrorKind::RowTooLarge, row_size});
    }
    RowType type;
    type.name_ = std::move(name);
    type.columns_ = std::move(columns);
    type.row_size_ = static_cast<std::uint16_t>(row_size);
    type.bitmap_size_ = static_cast<std::uint16_t>(bitmap);
    type.any_nullable_ = any_nullable;
    type.varlen_ = varlen;
    return type;
}

RowType RowType::renamed(std::string name) const {
    RowType copy = *this;
    copy.name_ = std::move(name);
    return copy;
}

std::uint16_t RowType::unaligned_size() const {
    if (columns_->empty()) {
        return 0;
    }
    const Column& last = columns_->back();
    return static_cast<std::uint16_t>(last.offset + last.size);
}

std::string RowType::display() const {
    std::string out = fmt::format("{}@{}(", name_, kAlignment);
    bool first = true;
    for (const Column& c : *columns_) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += c.name;
        out.push_back(' ');
        out += c.type.display();
        if (c.nullable) {
            out.push_back('?');
        }
    }
    out.push_back(')');
    return out;
}

}  // namespace vorn::proto
