// An Arrow array stream of one record batch that is already built.
#pragma once

#include "arrow/c_data_interface.hpp"
#include "arrow/record_schema.hpp"
#include "proto/row_type.hpp"

namespace vorn::arrow {

// Fills `out`, which holds no live stream, with a stream whose schema is that
// of `type` and `large` and whose only batch is `batch`, taken over (moved
// out of the caller's struct, which is then marked released). A batch never
// fetched is released with the stream. Throws std::bad_alloc, and then
// `batch` is still the caller's.
void export_batch_stream(const proto::RowType& type, const LargeColumns& large, ArrowArray* batch,
                         ArrowArrayStream* out);

}  // namespace vorn::arrow
