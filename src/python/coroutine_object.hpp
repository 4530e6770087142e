// The awaitable returned by every async_ method: an object with the coroutine
// protocol (__await__, __next__, send, throw, close, __name__, __qualname__)
// that runs an AsyncOperation on the thread that drives it.
//
// Nothing runs at creation: the operation is polled only when the object is
// driven. While pending, driving yields a future made by the running loop's
// create_future, only once the poll is pending; the operation's waker
// resolves it from the worker thread.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <memory>

#include "py_ref.hpp"

namespace vorn::py {

enum class OpState { Ready, Pending, Failed };

class AsyncOperation {
  public:
    virtual ~AsyncOperation() = default;  // runs with the GIL held

    // With the GIL held. Ready: `out` holds the value. Failed: a Python
    // exception is set. Pending: `wake` has been handed to whatever completes
    // the operation next (it may run at once, on any thread).
    virtual OpState poll(const std::function<void()>& wake, PyRef& out) = 0;

    // The cancellation slot: stores a thrown exception and returns true if the
    // operation handles it on its next poll; false means "discard me and raise".
    virtual bool take_cancel(PyRef exception) {
        (void)exception;
        return false;
    }

    // Python references owned by the operation, for the cycle collector.
    virtual int traverse(visitproc visit, void* arg) {
        (void)visit;
        (void)arg;
        return 0;
    }
};

PyTypeObject* coroutine_type();

// New awaitable named `name` with __qualname__ "<class_name>.<name>"; both
// strings are static (the names are made only when asked for).
PyObject* make_coroutine(const char* class_name, const char* name,
                         std::unique_ptr<AsyncOperation> op);

}  // namespace vorn::py
