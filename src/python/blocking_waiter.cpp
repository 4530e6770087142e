// Driving an operation from a blocking call.
#include "blocking_waiter.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "gil.hpp"

namespace vorn::py {
namespace {

// Set by the operation's wake-up (on any thread, without the GIL): a futex
// word, 0 clear, 1 set, 2 clear with the waiter asleep. A wake-up finding
// nobody asleep makes no system call. The signal lives on the waiting
// thread's stack: the operation runs its wake-up before it can be Ready, and
// after its exchange notify() uses only the word's address (a futex wake of
// whoever sleeps there), so the waiter may return and free it at once.
class WakeSignal {
  public:
    void notify() {
        if (word_.exchange(kSet, std::memory_order_release) == kAsleep) {
            syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }
    void wait() {
        for (;;) {
            std::uint32_t seen = kSet;
            if (word_.compare_exchange_strong(seen, kClear, std::memory_order_acquire)) return;
            if (seen == kClear &&
                !word_.compare_exchange_strong(seen, kAsleep, std::memory_order_relaxed)) {
                continue;  // set meanwhile
            }
            // Returns at once unless the word still says asleep.
            syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, kAsleep, nullptr, nullptr, 0);
        }
    }

  private:
    static constexpr std::uint32_t kClear = 0;
    static constexpr std::uint32_t kSet = 1;
    static constexpr std::uint32_t kAsleep = 2;
    std::atomic<std::uint32_t> word_{kClear};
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
