// The exception for broken internal invariants. It derives from BaseException
// (so `except Exception` does not swallow it), is created once per process and
// is not a member of the module: nobody is meant to catch it by name.
//
//     raise_panic("cmd channel shouldn't be closed");
//     return nullptr;
// The message is exactly the invariant text. Needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

namespace vorn::py {

// Borrowed reference to the class; nullptr with an exception set on failure.
PyObject* panic_type();

// Sets the panic exception with `text` as its message.
void raise_panic(std::string_view text);

}  // namespace vorn::py
