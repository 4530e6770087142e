// The boundary no C++ exception crosses into the interpreter.
//
//     return guarded([&] { return work(); });   // PyObject* or int-like result
//
// std::bad_alloc becomes MemoryError, any other exception the panic
// exception with its text; the result is then the error value of the C API
// (nullptr, or -1 for integers). A forced unwind (CPython ending a thread
// during finalization) passes through untouched. Slot functions take the
// same guard through slot<fn> (getters through guarded_fn<fn>):
//     {Py_tp_repr, slot<config_repr>},
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

#include "panic.hpp"
#include "proto/forced_unwind.hpp"

namespace vorn::py {

template <typename Fn>
auto guarded(Fn&& fn) -> std::invoke_result_t<Fn&> {
    using Result = std::invoke_result_t<Fn&>;
    static_assert(std::is_pointer_v<Result> || std::is_integral_v<Result>);
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        rethrow_if_forced_unwind();
        raise_panic("unknown C++ exception");
    }
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return -1;
}

template <auto Fn>
struct GuardedSlot;

template <typename R, typename... Args, R (*Fn)(Args...)>
struct GuardedSlot<Fn> {
    static R call(Args... args) {
        return guarded([&] { return Fn(args...); });
    }
};

// A function wrapped in guarded(): for getters and other typed tables.
template <auto Fn>
inline constexpr auto guarded_fn = &GuardedSlot<Fn>::call;

// The same, as a PyType_Slot wants it.
template <auto Fn>
inline void* const slot = reinterpret_cast<void*>(guarded_fn<Fn>);

}  // namespace vorn::py
