// The rows of a result part as one Arrow record batch: a struct array with one
// child array per column, filled in one pass over the stored rows.
#pragma once

#include <cstdint>
#include <string>

#include "arrow/c_data_interface.hpp"
#include "arrow/record_schema.hpp"
#include "proto/result.hpp"
#include "proto/result_part.hpp"

namespace vorn::arrow {

// The most bytes that 32-bit offsets address: 2 GiB - 1.
inline constexpr std::uint64_t kMaxSmallVarLenBytes = 2147483647;

// Which variable-length columns of `part` hold more than `small_limit` bytes
// of values. A column holds at most as many bytes as all its rows, so only a
// part larger than the limit is walked.
LargeColumns large_columns(const proto::ResultPart& part,
                           std::uint64_t small_limit = kMaxSmallVarLenBytes);

// A row that cannot be converted, with the text that the Python conversion of
// the same row gives.
struct RowConversionFailure {
    std::string text;
    std::string display() const { return text; }
};

// Fills `out`, which holds no live array, with every row of `part` in
// columns, variable-length columns with 64-bit offsets where `large` says so
// (it must be what large_columns gives, so the schema of the same part
// matches). The release callback frees everything this allocated; the array
// does not refer to `part`. The first row that cannot be converted (in row
// order) fails the whole batch with RowConversionFailure and leaves `out`
// untouched. Throws std::bad_alloc.
proto::Result<void> build_record_batch(const proto::ResultPart& part, const LargeColumns& large,
                                       ArrowArray* out);

}  // namespace vorn::arrow
