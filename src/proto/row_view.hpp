// Bounds-checked access to the cells of one stored row. Every range is checked
// against the row's length before it is read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "proto/result.hpp"
#include "proto/row_type.hpp"

namespace vorn::proto {

class RowView {
  public:
    RowView(const RowType& type, std::span<const std::byte> row) : type_(&type), row_(row) {}

    std::span<const std::byte> bytes() const { return row_; }
    const RowType& type() const { return *type_; }

    // True for a nullable column whose bitmap bit is set; non-nullable
    // columns are never null.
    Result<bool> is_null(std::size_t column) const;
    // The cell bytes [offset, offset + size).
    Result<std::span<const std::byte>> cell(std::size_t column) const;
    // The payload a VarLen cell references.
    Result<std::span<const std::byte>> varlen_payload(std::size_t column) const;
    // What a value is made from: nullopt for null, the payload for VarLen
    // columns, the cell otherwise.
    Result<std::optional<std::span<const std::byte>>> value_bytes(std::size_t column) const;

  private:
    Result<void> check_column(std::size_t column) const;

    const RowType* type_;
    std::span<const std::byte> row_;
};

// What a row that does not fit its row type fails with: the first value
// (in column order) whose null bit, cell or payload lies outside the row, or a
// general text when every value fits.
std::string first_misfit(const RowType& type, std::span<const std::byte> row);

// "row N is malformed: " and what does not fit.
std::string malformed_row_message(std::size_t row_index, const std::string& what);

}  // namespace vorn::proto
