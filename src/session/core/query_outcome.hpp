// What a query's reply becomes: its result parts, or the first error part.
// Shared by the Python module and the ADBC driver.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "proto/query_error.hpp"
#include "proto/server_message.hpp"

namespace vorn::session {

// The reply's own parts, kept as they came (no copy per reply): every one holds rows.
using ResultParts = std::vector<proto::PartOutcome>;
using QueryOutcome = std::variant<ResultParts, proto::QueryError>;

// A reply slot closed without a value stands for the client error
// RequestAborted; otherwise the first error part wins over every row part.
QueryOutcome outcome_of(std::optional<proto::MultiResult> reply);

}  // namespace vorn::session
