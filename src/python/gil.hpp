// Interpreter-lock helpers.
//
//     auto reply = without_gil([&] { return receiver.wait(); });
//
// runs a blocking wait with the GIL released and takes it back afterwards;
// the callable must touch no Python object and must not throw. The lock is
// taken back by a plain call, not by a destructor: during interpreter
// finalization CPython ends a thread that asks for the GIL by unwinding its
// stack, and that unwinding must not pass through a noexcept destructor.
//
// A foreign thread (the session worker) that wants to call into Python must
// first check interpreter_finalizing(): taking the GIL during finalization
// can hang that thread forever and, with it, the process exit.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

namespace vorn::py {

template <typename Fn>
auto without_gil(Fn&& fn) {
    PyThreadState* saved = PyEval_SaveThread();
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        fn();
        PyEval_RestoreThread(saved);
    } else {
        auto result = fn();
        PyEval_RestoreThread(saved);
        return result;
    }
}

inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace vorn::py
