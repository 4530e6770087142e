// RowType: the Python view of a result part's row type.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/row_type.hpp"

namespace vorn::py {

PyTypeObject* row_type_object_type();

// A new RowType object holding its own copy of `type` (new reference), or
// nullptr with an exception set.
PyObject* make_row_type_object(const proto::RowType& type);

}  // namespace vorn::py
