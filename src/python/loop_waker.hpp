// Wakes an asyncio future from the session worker thread.
//
// A pending operation registers a waker (a std::function) with whatever will
// complete it (a reply slot, room in the command queue). When it runs, on any
// thread, it schedules through the loop's call_soon_threadsafe a helper that
// sets the future's result only if the future is not done yet. Wake-ups that
// come due together on the worker go to their loop together: one taking of
// the interpreter lock and one call_soon_threadsafe per loop. It never takes
// the lock once the interpreter exits (gil.hpp), and a closed loop is
// tolerated. The future is held weakly where it allows: an abandoned task
// stays collectable.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>

namespace vorn::py {

// With the GIL held: a waker for `future` of `loop`; `ok` is false (with an
// exception set) if it cannot be made. A null loop gives a waker that does
// nothing.
std::function<void()> make_loop_waker(PyObject* loop, PyObject* future, bool& ok);

// With the GIL: the running asyncio loop of this thread, or None (new
// reference; nullptr with an exception set on failure).
PyObject* running_loop();

}  // namespace vorn::py
