// Why a row type cannot exist: the limits on columns and row size.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::proto {

enum class RowTypeErrorKind : std::uint8_t { TooManyColumns, RowTooLarge };

struct RowTypeError {
    RowTypeErrorKind kind = RowTypeErrorKind::TooManyColumns;
    // The column count or the row size that broke the limit.
    std::uint64_t value = 0;

    // "too many columns: N (at most 1024)", "row size too large: N (at most 65535)"
    std::string display() const;
    std::string debug() const;

    friend bool operator==(const RowTypeError&, const RowTypeError&) = default;
};

}  // namespace vorn::proto
