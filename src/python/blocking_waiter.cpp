// Driving an operation from a blocking call.
#include "blocking_waiter.hpp"

#include <condition_variable>
#include <mutex>

#include "gil.hpp"

namespace vorn::py {
namespace {

// Set by the operation's wake-up (on any thread, without the GIL). It lives
// on the waiting thread's stack: the operation runs its wake-up before it
// can be Ready, and notify() signals while holding the lock, so the waiter
// cannot return and free it while notify() still uses it.
class WakeSignal {
  public:
    void notify() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
        set_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace

PyObject* wait_blocking(AsyncOperation& op) {
    WakeSignal signal;
    // A pointer alone fits in the function's own storage: handing the
    // wake-up on allocates nothing.
    const std::function<void()> wake = [target = &signal] { target->notify(); };
    for (;;) {
        PyRef out;
        switch (op.poll(wake, out)) {
            case OpState::Ready:
                return out ? out.release() : Py_NewRef(Py_None);
            case OpState::Failed:
                return nullptr;
            case OpState::Pending:
                without_gil([&] { signal.wait(); });
                break;
        }
    }
}

}  // namespace vorn::py
