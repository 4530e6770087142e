// The NumPy, pandas, Arrow and Polars conversions: Python scripts carried
// inside the extension, each compiled and run once per process as a module
// object of our own (not entered in sys.modules). The outcome of that first
// run (the entry function, or the exception it raised) is kept for the life
// of the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::py {

enum class ConversionScript { Numpy, Pandas, Arrow, Polars };

// Calls the script's entry function with `rows` (and `option`, when given, as
// its second argument) and returns its result (a new reference), or nullptr
// with an exception set: the cached preparation error (the very same exception
// object each time) or whatever the function raised. Needs the interpreter
// lock; it is released while another thread prepares. A RuntimeError (not
// kept) if the interpreter exits during that preparation.
PyObject* run_conversion_script(ConversionScript script, PyObject* rows,
                                PyObject* option = nullptr);

}  // namespace vorn::py
