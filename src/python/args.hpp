// Argument parsing that produces the interpreter's own call-signature
// messages (see method_table.hpp for how methods use it), and argument
// conversions whose TypeErrors carry the "argument '<name>': " prefix:
//     std::string sql;
//     if (!arg_str(args[0], "query", sql)) return nullptr;  // "argument 'query': ..."
//
// Conversions return false with a Python exception set. Only TypeErrors get the
// prefix; other errors (OverflowError, UnicodeEncodeError) pass unchanged.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace vorn::py {

// A fastcall (or any other) C function as the PyCFunction of a PyMethodDef.
template <typename Fn>
PyCFunction as_method(Fn fn) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// Matches fastcall arguments to `params` (all positional-or-keyword; required,
// or optional when written "name=None"); `out` gets one borrowed object per
// parameter, null for an optional one not given. Messages name the callable
// "owner.name()", or "name()" for a null owner.
bool parse_args(const char* owner, const char* name, const char* const* params, std::size_t nparams,
                PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// The same for a callable named in one string ("Class.method"); all required.
bool parse_args(const char* callable, std::initializer_list<const char*> params,
                PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// For a tp_new slot that takes no argument.
bool parse_no_tuple_args(const char* name, PyObject* args, PyObject* kwargs);

// Replaces a pending TypeError by one whose message is "argument '<name>': "
// followed by the old message; the new error takes over the old one's cause.
// Any other pending exception is left as it is.
void prefix_type_error(const char* name);

// Sets TypeError "argument '<name>': '<type of obj>' object is not an instance of '<expected>'".
void raise_not_instance(PyObject* obj, const char* name, const char* expected);

// The short type name of an object (what Python shows as type(obj).__name__).
const char* type_name(PyObject* obj);

// str only (no bytes, no objects with __str__); stored as UTF-8.
bool arg_str(PyObject* obj, const char* name, std::string& out);
// Anything with a float conversion (float, int, __float__, __index__).
bool arg_f64(PyObject* obj, const char* name, double& out);
// Python bool or NumPy's boolean scalar; ints are refused.
bool arg_bool(PyObject* obj, const char* name, bool& out);
// A sequence that is not a str, every item a str; nothing is kept on failure.
bool arg_str_list(PyObject* obj, const char* name, std::vector<std::string>& out);

// Integer through the index conversion. Values beyond 64 bits raise the
// interpreter's own OverflowError; values outside T raise OverflowError
// "out of range integral type conversion attempted"; no prefix for either.
bool arg_i64(PyObject* obj, const char* name, long long& out);
template <typename T>
bool arg_int(PyObject* obj, const char* name, T& out) {
    static_assert(std::numeric_limits<T>::is_integer && sizeof(T) < sizeof(long long));
    long long wide = 0;
    if (!arg_i64(obj, name, wide)) return false;
    if (wide < static_cast<long long>(std::numeric_limits<T>::min()) ||
        wide > static_cast<long long>(std::numeric_limits<T>::max())) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<T>(wide);
    return true;
}

}  // namespace vorn::py
