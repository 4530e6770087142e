// Rows.packed_columns and Rows.masked_columns: the cells of chosen fixed-size
// columns, row after row, without padding, for any row type (nullable and
// var-length ones included). They let the NumPy and pandas conversions read
// such columns through one NumPy array instead of one Python object per value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "rows.hpp"

namespace vorn::py {

// `columns` is a sequence of column indices. Returns bytes, or nullptr with
// ValueError for an index out of range or a nullable or variable-length
// column, and the RuntimeError of to_list() for a malformed row.
PyObject* pack_columns(const RowsData& data, PyObject* columns);

// The same for nullable columns too: a tuple of bytearrays (cells, nulls)
// where a NULL cell packs as zero bytes and `nulls` holds one byte per row and
// chosen column, row after row, 1 for NULL. ValueError for a variable-length
// column.
PyObject* pack_masked_columns(const RowsData& data, PyObject* columns);

}  // namespace vorn::py
