// The Python class SessionStatus: four process-wide instances, one per status
// value, so that `is` against the class attributes is reliable.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace vorn::py {

PyTypeObject* session_status_type();

// New reference to the shared instance for a status byte (0 to 3), or nullptr
// with an exception set.
PyObject* session_status_instance(std::uint8_t value);

}  // namespace vorn::py
