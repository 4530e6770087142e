// What a query's reply becomes: its result parts, or the first error part.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "proto/query_error.hpp"
#include "proto/result_part.hpp"
#include "proto/server_message.hpp"

namespace vorn::py {

// The reply's own parts, kept as they came (no copy per reply): every one holds rows.
using ResultParts = std::vector<proto::PartOutcome>;
using QueryOutcome = std::variant<ResultParts, proto::QueryError>;

// A reply slot closed without a value stands for the client error
// RequestAborted; otherwise the first error part wins over every row part.
QueryOutcome outcome_of(std::optional<proto::MultiResult> reply);

// A new list with one new Rows per part, or RuntimeError with the error's
// display text and the attributes category, kind, code and detail (a new
// exception object on every call). Needs the GIL.
PyObject* deliver_outcome(const QueryOutcome& outcome);

}  // namespace vorn::py
