// Raising an exception whose message is a C++ text: all of it, by its size,
// so that a NUL byte (a host name may hold one) does not cut it short as it
// would through PyErr_SetString. Needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

namespace vorn::py {

// Sets `type` with `text` (UTF-8) as its message.
void raise_text(PyObject* type, std::string_view text);

}  // namespace vorn::py
