#include "proto/row_type_error.hpp"

#include <fmt/format.h>

#include "proto/row_type.hpp"

namespace vorn::proto {

std::string RowTypeError::display() const {
    if (kind == RowTypeErrorKind::TooManyColumns) {
        return fmt::format("too many columns: {} (at most {})", value, MAX_NUM_COLS);
    }
    return fmt::format("row size too large: {} (at most {})", value, MAX_ROW_SIZE);
}

std::string RowTypeError::debug() const {
    return fmt::format("{}({})",
                       kind == RowTypeErrorKind::TooManyColumns ? "TooManyColumns" : "RowTooLarge",
                       value);
}

}  // namespace vorn::proto
