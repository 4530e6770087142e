#include "proto/row_view.hpp"

#include "proto/little_endian.hpp"
#include "proto/row_access_error.hpp"

namespace vorn::proto {

namespace {

std::uint32_t read_u32(std::span<const std::byte> bytes) {
    return load_le<std::uint32_t>(bytes.data());
}

}  // namespace

Result<void> RowView::check_column(std::size_t column) const {
    if (column >= type_->num_columns()) {
        return ErrorReport::make(RowAccessError{RowAccessErrorKind::ColumnOutOfRange, column, 0, 0,
                                                type_->num_columns()});
    }
    return {};
}

Result<bool> RowView::is_null(std::size_t column) const {
    if (auto checked = check_column(column); !checked) {
        return std::move(checked).error();
    }
    if (!type_->column(column).nullable) {
        return false;
    }
    // Column j's bit sits in byte row_size - 1 - j / 8, counted from the row's start.
    const std::size_t back = column / 8;
    const std::size_t row_size = type_->row_size();
    if (back >= row_size || row_size - 1 - back >= row_.size()) {
        const std::size_t at = back < row_size ? row_size - 1 - back : 0;
        return ErrorReport::make(
            RowAccessError{RowAccessErrorKind::BitmapOutsideRow, column, at, at + 1, row_.size()});
    }
    const std::size_t at = row_size - 1 - back;
    const auto byte = static_cast<std::uint8_t>(row_[at]);
    return ((byte >> (column % 8)) & 1U) != 0;
}

Result<std::span<const std::byte>> RowView::cell(std::size_t column) const {
    if (auto checked = check_column(column); !checked) {
        return std::move(checked).error();
    }
    const Column& c = type_->column(column);
    const std::size_t begin = c.offset;
    const std::size_t end = begin + c.size;
    if (end > row_.size()) {
        return ErrorReport::make(
            RowAccessError{RowAccessErrorKind::CellOutsideRow, column, begin, end, row_.size()});
    }
    return row_.subspan(begin, c.size);
}

Result<std::span<const std::byte>> RowView::varlen_payload(std::size_t column) const {
    auto cell_bytes = cell(column);
    if (!cell_bytes) {
        return std::move(cell_bytes).error();
    }
    if (type_->column(column).physical.kind() != PhysicalKind::VarLen) {
        return ErrorReport::make(RowAccessError{RowAccessErrorKind::NotVarLen, column, 0, 0, 0});
    }
    const std::uint64_t begin = read_u32(*cell_bytes);
    const std::uint64_t length = read_u32(cell_bytes->subspan(4));
    const std::uint64_t end = begin + length;  // 64-bit: no wrap-around
    if (end > row_.size()) {
        return ErrorReport::make(
            RowAccessError{RowAccessErrorKind::PayloadOutsideRow, column, begin, end, row_.size()});
    }
    return row_.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(length));
}

Result<std::optional<std::span<const std::byte>>> RowView::value_bytes(std::size_t column) const {
    auto null = is_null(column);
    if (!null) {
        return std::move(null).error();
    }
    if (*null) {
        return std::optional<std::span<const std::byte>>();
    }
    auto bytes = type_->column(column).physical.kind() == PhysicalKind::VarLen
                     ? varlen_payload(column)
                     : cell(column);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return std::optional<std::span<const std::byte>>(*bytes);
}

std::string first_misfit(const RowType& type, std::span<const std::byte> row) {
    const RowView view(type, row);
    for (std::size_t j = 0; j < type.num_columns(); ++j) {
        auto value = view.value_bytes(j);
        if (!value) return value.error().display();
    }
    return "a value lies outside the row";
}

std::string malformed_row_message(std::size_t row_index, const std::string& what) {
    return "row " + std::to_string(row_index) + " is malformed: " + what;
}

}  // namespace vorn::proto
