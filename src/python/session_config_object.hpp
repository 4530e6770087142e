// The Python class SessionConfig: a mutable builder of the session record.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::py {

PyTypeObject* session_config_type();

}  // namespace vorn::py
