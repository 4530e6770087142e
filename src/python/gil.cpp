// The door through which foreign threads take the interpreter lock.
#include "gil.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "py_ref.hpp"
#include "python_compat.hpp"

namespace vorn::py {
namespace {

struct Door {
    std::mutex mutex;
    std::condition_variable idle;
    bool open = true;
    int inside = 0;
};

Door* g_door = nullptr;  // leaked: the worker may still knock after static destructors have run

// A fork's child has none of the parent's other threads: a worker that was
// inside (waiting for the GIL that the forking thread holds) or held the
// mutex at the fork is not there to leave, and the exit hook would wait for
// it for ever.
void empty_door_in_child() {
    new (&g_door->mutex) std::mutex;
    new (&g_door->idle) std::condition_variable;
    g_door->inside = 0;
}

Door& door() {
    static const bool made = [] {
        g_door = new Door;
        pthread_atfork(nullptr, nullptr, &empty_door_in_child);
        return true;
    }();
    static_cast<void>(made);
    return *g_door;
}

bool interpreter_exiting() noexcept {
    return !Py_IsInitialized() || interpreter_finalizing();
}

PyObject* close_door(PyObject*, PyObject*) {
    Door& d = door();
    Py_BEGIN_ALLOW_THREADS;
    std::unique_lock lock(d.mutex);
    d.open = false;
    d.idle.wait(lock, [&] { return d.inside == 0; });
    Py_END_ALLOW_THREADS;
    Py_RETURN_NONE;
}

PyMethodDef close_door_def = {"_vorn_close_foreign_calls", close_door, METH_NOARGS, nullptr};

// Never released: finalization frees it with the interpreter, after the
// door has closed.
thread_local PyThreadState* t_kept_state = nullptr;

}  // namespace

ForeignGil take_gil_from_foreign_thread() noexcept {
    if (t_kept_state != nullptr) {
        PyEval_RestoreThread(t_kept_state);
        return {t_kept_state, PyGILState_LOCKED};
    }
    if (PyGILState_GetThisThreadState() != nullptr) return {nullptr, PyGILState_Ensure()};
    // The outer Ensure is never matched: its thread state stays for later calls.
    (void)PyGILState_Ensure();
    t_kept_state = PyThreadState_Get();
    return {t_kept_state, PyGILState_LOCKED};
}

void give_back_gil(ForeignGil gil) noexcept {
    if (gil.kept != nullptr) {
        PyEval_SaveThread();
    } else {
        PyGILState_Release(gil.state);
    }
}

bool enter_python_from_foreign_thread() noexcept {
    Door& d = door();
    {
        std::lock_guard lock(d.mutex);
        if (!d.open) return false;
        ++d.inside;
    }
    // Embedders may finalize without running exit hooks.
    if (!interpreter_exiting()) return true;
    leave_python_from_foreign_thread();
    return false;
}

void leave_python_from_foreign_thread() noexcept {
    Door& d = door();
    std::lock_guard lock(d.mutex);
    if (--d.inside == 0) d.idle.notify_all();
}

int install_exit_hook() {
    static bool installed = false;  // the GIL serialises imports
    if (installed) return 0;
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    PyRef hook = PyRef::steal(PyCFunction_New(&close_door_def, nullptr));
    if (!hook) return -1;
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (!done) return -1;
    installed = true;
    return 0;
}

}  // namespace vorn::py
