// Wakes an awaitable's task from the session worker thread.
//
// A LoopWake is handed to an operation before it is polled, with nothing
// attached; only when the poll is pending does the awaitable make a future of
// the running loop and arm the wake with it. A poll that completes at once so
// costs no future. Firing an armed wake, on any thread, schedules through the
// loop's call_soon_threadsafe a helper that sets the future's result unless
// it is done already. Wake-ups that come due together on the worker go to
// their loop together: one taking of the interpreter lock and one
// call_soon_threadsafe per loop. It never takes the lock once the interpreter
// exits (gil.hpp), and a closed loop is tolerated. The future is held weakly
// where it allows: an abandoned task stays collectable.
//
//     auto wake = LoopWake::make();
//     if (op.poll(wake->waker(), out) == OpState::Pending)
//         wake->arm(loop, future);   // Fired: it woke during the poll
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vorn::py {

class LoopWake : public std::enable_shared_from_this<LoopWake> {
  public:
    enum class Arm { Armed, Fired, Failed };

    static std::shared_ptr<LoopWake> make() { return std::make_shared<LoopWake>(); }
    LoopWake() = default;
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;
    ~LoopWake();

    // What the operation runs to wake its waiter; only the first run counts.
    std::function<void()> waker() {
        return [self = shared_from_this()] { self->fire(); };
    }

    // With the GIL: firing from now on resolves `future` of `loop`. Fired:
    // it fired already, nothing is attached. Failed: an exception is set.
    Arm arm(PyObject* loop, PyObject* future);

  private:
    enum class State { Unarmed, Armed, Fired };

    void fire();

    std::mutex mutex_;
    State state_ = State::Unarmed;
    PyObject* loop_ = nullptr;        // owned while armed
    PyObject* future_ref_ = nullptr;  // a weak reference to the future, or the future
    bool weak_ = true;
};

// With the GIL: the running asyncio loop of this thread, or None (new
// reference; nullptr with an exception set on failure).
PyObject* running_loop();

}  // namespace vorn::py
