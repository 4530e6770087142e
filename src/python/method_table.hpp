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
// every call runs inside guarded(): no C++ exception leaves it. A blocking
// method and its async_ twin are one declaration (method_pair.hpp), giving two
// entries side by side.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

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

// Where a table entry's Method sits: the object itself, or one half of a
// MethodPair (method_pair.hpp). The half is picked inside the functions, as
// a subobject cannot be a template argument.
enum class Half { kWhole, kBlocking, kAwaitable };

template <const auto& H, Half S>
constexpr const Method& method_of() {
    if constexpr (S == Half::kBlocking)
        return H.blocking;
    else if constexpr (S == Half::kAwaitable)
        return H.awaitable;
    else
        return H;
}

template <const char* Owner, const auto& H, Half S = Half::kWhole>
PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Method& m = method_of<H, S>();
    PyObject* raw[kMaxParams] = {};
    if (!parse_args(Owner, m.name, m.params.data(), m.param_count(), args, nargs, kwnames, raw))
        return nullptr;
    return guarded([&] { return m.impl(self, Args{raw, m.params.data()}); });
}

// One half of a pair, for a table that lists the two apart:
// method_table<Owner, blocking_half<kGet>, kTryGet, awaitable_half<kGet>>().
template <const auto& Pair, Half S>
struct PairHalf {};
template <const auto& Pair>
inline constexpr PairHalf<Pair, Half::kBlocking> blocking_half{};
template <const auto& Pair>
inline constexpr PairHalf<Pair, Half::kAwaitable> awaitable_half{};

template <typename T>
struct HalfOf {
    static constexpr bool kIsHalf = false;
};
template <const auto& Pair, Half S>
struct HalfOf<PairHalf<Pair, S>> {
    static constexpr bool kIsHalf = true;
    static constexpr const auto& kPair = Pair;
    static constexpr Half kHalf = S;
};

template <typename T>
concept MethodPairLike = requires(const T& pair) { pair.awaitable; };

template <const auto& M>
inline constexpr std::size_t kEntryCount = MethodPairLike<std::remove_cvref_t<decltype(M)>> ? 2 : 1;

template <const char* Owner, const auto& H, Half S>
void add_entry(PyMethodDef*& at) {
    const Method& m = method_of<H, S>();
    *at++ = {m.name, as_method(&call_method<Owner, H, S>), METH_FASTCALL | METH_KEYWORDS,
             method_doc(m, "$self")};
}

template <const char* Owner, const auto& M>
void add_entries(PyMethodDef*& at) {
    using T = std::remove_cvref_t<decltype(M)>;
    if constexpr (HalfOf<T>::kIsHalf) {
        add_entry<Owner, HalfOf<T>::kPair, HalfOf<T>::kHalf>(at);
    } else if constexpr (MethodPairLike<T>) {
        add_entry<Owner, M, Half::kBlocking>(at);
        add_entry<Owner, M, Half::kAwaitable>(at);
    } else {
        add_entry<Owner, M, Half::kWhole>(at);
    }
}

// A null-terminated method table, built once.
template <const char* Owner, const auto&... Ms>
PyMethodDef* method_table() {
    static std::array<PyMethodDef, (kEntryCount<Ms> + ... + 1)> table = [] {
        std::array<PyMethodDef, (kEntryCount<Ms> + ... + 1)> entries{};
        PyMethodDef* at = entries.data();
        (add_entries<Owner, Ms>(at), ...);
        *at = {nullptr, nullptr, 0, nullptr};
        return entries;
    }();
    return table.data();
}

// The entry of a module-level function ("name($module, a)").
template <const Method& M>
PyMethodDef* function_def() {
    static PyMethodDef def = {M.name, as_method(&call_method<nullptr, M>),
                              METH_FASTCALL | METH_KEYWORDS, method_doc(M, "$module")};
    return &def;
}

}  // namespace vorn::py
