// RowIter: walks the rows of one Rows object, one tuple at a time.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "rows.hpp"

namespace vorn::py {

PyTypeObject* row_iter_type();

// A new iterator at the first row (new reference), or nullptr with an exception set.
PyObject* make_row_iter(std::shared_ptr<const RowsData> data);

}  // namespace vorn::py
