// Python methods, each declared once:
//
//     PyObject* run_query(PyObject* self, Args args);  // args[0]: the query, args.name(0): "query"
//     constexpr Method kRunQuery{"run_query", {"query"}, "Sends a query ...", run_query};
//     constexpr char kClassName[] = "SessionHandle";
//     PyMethodDef* methods = method_table<kClassName, kStatus, kRunQuery>();
//
// From the one declaration come the method table entry, the name shown in
// argument errors ("SessionHandle.run_query() missing 1 required ...") and the
// docstring with its text signature ("run_query($self, query)\n--\n\n...").
// Every parameter is positional-or-keyword and required, or optional when
// written "name=None" (then args[i] is null when not given). Arguments reach
// the implementation matched to the parameters (borrowed references), and
// every call runs inside guarded(): no C++ exception leaves it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <string>

#include "args.hpp"
#include "exception_boundary.hpp"

namespace vorn::py {

inline constexpr std::size_t kMaxParams = 3;

// The arguments of one call, matched to the parameters (borrowed references).
struct Args {
    PyObject* const* values;
    const char* const* names;

    PyObject* operator[](std::size_t i) const { return values[i]; }
    const char* name(std::size_t i) const { return names[i]; }
};

struct Method {
    const char* name;
    std::array<const char*, kMaxParams> params;  // the unused tail is null
    const char* summary;
    PyObject* (*impl)(PyObject* self, Args args);

    constexpr std::size_t param_count() const {
        std::size_t n = 0;
        while (n < params.size() && params[n] != nullptr) ++n;
        return n;
    }
};

// "name($self, a, b)\n--\n\nsummary", kept for the life of the process.
const char* method_doc(const Method& method, const char* receiver);

template <const char* Owner, const Method& M>
PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[kMaxParams] = {};
    if (!parse_args(Owner, M.name, M.params.data(), M.param_count(), args, nargs, kwnames, raw))
        return nullptr;
    return guarded([&] { return M.impl(self, Args{raw, M.params.data()}); });
}

// A null-terminated method table, built once.
template <const char* Owner, const Method&... Ms>
PyMethodDef* method_table() {
    static PyMethodDef table[] = {
        {Ms.name, as_method(&call_method<Owner, Ms>), METH_FASTCALL | METH_KEYWORDS,
         method_doc(Ms, "$self")}...,
        {nullptr, nullptr, 0, nullptr},
    };
    return table;
}

// The entry of a module-level function ("name($module, a)").
template <const Method& M>
PyMethodDef* function_def() {
    static PyMethodDef def = {M.name, as_method(&call_method<nullptr, M>),
                              METH_FASTCALL | METH_KEYWORDS, method_doc(M, "$module")};
    return &def;
}

}  // namespace vorn::py
