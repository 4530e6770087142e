// Delivering a query's outcome (session/core/query_outcome.hpp) to Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "session/core/query_outcome.hpp"

namespace vorn::py {

using session::outcome_of;
using session::QueryOutcome;
using session::ResultParts;

// A new list with one new Rows per part, or RuntimeError with the error's
// display text and the attributes category, kind, code and detail (a new
// exception object on every call). Needs the GIL.
PyObject* deliver_outcome(const QueryOutcome& outcome);

}  // namespace vorn::py
