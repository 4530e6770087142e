// The blocking waiter: drives an AsyncOperation to completion on the calling
// thread, waiting with the GIL released whenever it is pending. The wait
// ignores signals, so a blocking call does not return early on one.
//
//     StatusOp op(self);
//     return wait_blocking(op);   // the value, or nullptr with an exception set
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "coroutine_object.hpp"

namespace vorn::py {

// With the GIL held; returns a new reference or nullptr with an exception set.
PyObject* wait_blocking(AsyncOperation& op);

}  // namespace vorn::py
