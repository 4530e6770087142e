// set_log_level: installs the process-wide logger from Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::py {

// The module function's definition (static storage).
PyMethodDef* set_log_level_def();

}  // namespace vorn::py
