// A row, cell, bitmap byte or VarLen payload that does not fit: only a faulty
// server produces these, and they fail the read instead of reading outside a row.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::proto {

enum class RowAccessErrorKind : std::uint8_t {
    RowOutOfRange,      // row index >= row count
    ColumnOutOfRange,   // column index >= column count
    CellOutsideRow,     // cell [begin, end) beyond the row's length
    BitmapOutsideRow,   // null bitmap byte beyond the row's length
    PayloadOutsideRow,  // VarLen payload [begin, end) beyond the row's length
    NotVarLen,          // payload asked of a column that is not VarLen
    RowSizeMismatch,    // fixed-size rows whose bytes do not match row_size
};

struct RowAccessError {
    RowAccessErrorKind kind = RowAccessErrorKind::RowOutOfRange;
    std::uint64_t index = 0;  // row or column index
    std::uint64_t begin = 0;  // offending range / row count / data length
    std::uint64_t end = 0;
    std::uint64_t limit = 0;  // the row's length, the count, or row_size

    std::string display() const;
    std::string debug() const { return display(); }

    friend bool operator==(const RowAccessError&, const RowAccessError&) = default;
};

}  // namespace vorn::proto
