// Why a stored row cannot be converted, in the words that converting it to
// Python values uses, so that every conversion of the same rows fails alike.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "proto/row_type.hpp"

namespace vorn::arrow {

// Checks in the order of the Python conversion: the row's length, then
// column by column a payload outside the row ("row N is malformed: ...") or
// text that is not UTF-8 (the UTF-8 error text alone). nullopt: it converts.
std::optional<std::string> row_failure(const proto::RowType& type, std::span<const std::byte> row,
                                       std::size_t row_index);

}  // namespace vorn::arrow
