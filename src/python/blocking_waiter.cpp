// Driving an operation from a blocking call.
#include "blocking_waiter.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "gil.hpp"

namespace vorn::py {
namespace {

// Set by the operation's wake-up (on any thread, without the GIL).
class WakeSignal {
  public:
    void notify() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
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
    auto signal = std::make_shared<WakeSignal>();
    const std::function<void()> wake = [signal] { signal->notify(); };
    for (;;) {
        PyRef out;
        switch (op.poll(wake, out)) {
            case OpState::Ready:
                return out ? out.release() : Py_NewRef(Py_None);
            case OpState::Failed:
                return nullptr;
            case OpState::Pending:
                without_gil([&] { signal->wait(); });
                break;
        }
    }
}

}  // namespace vorn::py
