// Rows.packed_columns: the cells of chosen fixed-size columns, row after row,
// without padding, for any row type (nullable and var-length ones included).
// It lets the pandas conversion read such columns through one NumPy array
// instead of one Python object per value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "rows.hpp"

namespace vorn::py {

// `columns` is a sequence of column indices. Returns bytes, or nullptr with
// ValueError for an index out of range or a nullable or variable-length
// column, and the RuntimeError of to_list() for a malformed row.
PyObject* pack_columns(const RowsData& data, PyObject* columns);

}  // namespace vorn::py
