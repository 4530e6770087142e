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
// A foreign thread (the session worker) calls into Python only through
//
//     bool delivered = with_gil_from_foreign_thread([&] { ... });
//
// At interpreter exit, before finalization begins, an exit hook closes that
// door and waits, with the GIL released, for the calls already inside; later
// calls return false without touching Python. A worker that asked for the GIL
// once finalization had begun would be unwound by CPython through frames that
// swallow the unwinding, and the process would abort.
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

// Admission through the door; false once it is closed.
bool enter_python_from_foreign_thread() noexcept;
void leave_python_from_foreign_thread() noexcept;

// Inside the door: takes the GIL, and gives it back with what take returned.
// A thread the interpreter does not know (the session worker) keeps the
// thread state made on its first call: making one per call would cost an
// allocation and a fresh frame stack every time.
struct ForeignGil {
    PyThreadState* kept;  // null: taken through PyGILState_Ensure
    PyGILState_STATE state;
};
ForeignGil take_gil_from_foreign_thread() noexcept;
void give_back_gil(ForeignGil gil) noexcept;

// Runs `fn` with the GIL held, from any thread; false (and `fn` not run) once
// the interpreter has begun to exit. `fn` must not throw.
template <typename Fn>
bool with_gil_from_foreign_thread(Fn&& fn) {
    if (PyGILState_Check()) {  // already inside: nothing to wait for
        fn();
        return true;
    }
    if (!enter_python_from_foreign_thread()) return false;
    const ForeignGil gil = take_gil_from_foreign_thread();
    fn();
    give_back_gil(gil);
    leave_python_from_foreign_thread();
    return true;
}

// Registers the exit hook that closes the door (once per process). With the GIL.
int install_exit_hook();

}  // namespace vorn::py
