// Rows.column_values: the Python values of chosen columns, one list per
// column. The pandas conversion builds objects this way only for the columns
// that cannot be read through NumPy.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "rows.hpp"

namespace vorn::py {

// `columns` is a sequence of column indices. Returns a list of lists, or
// nullptr with ValueError for an index out of range and the RuntimeError of
// to_list() for a malformed row.
PyObject* column_values(const RowsData& data, PyObject* columns);

}  // namespace vorn::py
