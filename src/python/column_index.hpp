// A column index that a Python caller passed to a Rows method.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>

#include "proto/row_type.hpp"

namespace vorn::py {

// The index `item` names in `type`, or nullopt with TypeError for a non-integer
// and ValueError "column index out of range: N".
std::optional<std::size_t> column_index(const proto::RowType& type, PyObject* item);

}  // namespace vorn::py
