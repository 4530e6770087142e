// The ArrowArrayStream of a query's result: one record batch per result part
// that has columns, built by the Arrow exporter as it is read. The stream
// owns its parts (shared with nothing that a statement or a connection
// releases), so it stays valid after both. A failure while it is read is
// kept as an AdbcError that ErrorFromArrayStream returns.
#pragma once

#include <optional>

#include "adbc/driver_error.hpp"
#include "session/core/query_outcome.hpp"

namespace vorn::adbc {

// Fills `out`, which holds no live stream. Parts without columns are left
// out; the others must agree on their columns' names and VORN types, else
// INVALID_ARGUMENT naming both parts by their position in `parts` (from 1).
// A column is nullable in the stream if it is in any part.
std::optional<DriverError> export_result_stream(const session::ResultParts& parts,
                                                ArrowArrayStream* out);

// The driver table's ErrorFromArrayStream: the error of a stream made here
// that failed (its status in `status`), else nullptr.
const AdbcError* result_stream_error(ArrowArrayStream* stream, AdbcStatusCode* status);

}  // namespace vorn::adbc
