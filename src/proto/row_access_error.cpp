#include "proto/row_access_error.hpp"

#include <fmt/format.h>

namespace vorn::proto {

std::string RowAccessError::display() const {
    switch (kind) {
        case RowAccessErrorKind::RowOutOfRange:
            return fmt::format("row {} out of range: the part has {} rows", index, limit);
        case RowAccessErrorKind::ColumnOutOfRange:
            return fmt::format("column {} out of range: the row type has {} columns", index, limit);
        case RowAccessErrorKind::CellOutsideRow:
            return fmt::format(
                "cell of column {} lies outside its row: bytes {}..{} of a {}-byte row", index,
                begin, end, limit);
        case RowAccessErrorKind::BitmapOutsideRow:
            return fmt::format(
                "null bit of column {} lies outside its row: byte {} of a {}-byte row", index,
                begin, limit);
        case RowAccessErrorKind::PayloadOutsideRow:
            return fmt::format(
                "payload of column {} lies outside its row: bytes {}..{} of a {}-byte row", index,
                begin, end, limit);
        case RowAccessErrorKind::NotVarLen:
            return fmt::format("column {} has no variable-length payload", index);
        case RowAccessErrorKind::RowSizeMismatch:
            return fmt::format(
                "fixed-size rows do not match their row size: {} bytes for {} rows of {} bytes",
                begin, end, limit);
    }
    return "row access error";
}

}  // namespace vorn::proto
