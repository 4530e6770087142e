// The Arrow schema of a result part's rows: a struct of one field per column,
// each named after its column, nullable when the column is, and carrying the
// column's type name under the metadata key "vorn.type".
#pragma once

#include <vector>

#include "arrow/c_data_interface.hpp"
#include "proto/row_type.hpp"

namespace vorn::arrow {

// Per column: true when its values need 64-bit offsets (large_string,
// large_binary). Shorter than the column count means false for the rest.
using LargeColumns = std::vector<bool>;

// Fills `out`, which holds no live schema, with a schema whose release
// callback frees everything this made. Throws std::bad_alloc.
void export_record_schema(const proto::RowType& type, const LargeColumns& large, ArrowSchema* out);

}  // namespace vorn::arrow
