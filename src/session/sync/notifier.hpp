// A wake-up flag for coroutines on the runtime's worker: notify() sets it and
// wakes every waiter; a waiter re-checks its own condition afterwards. It lives
// on the worker only; foreign threads reach it by posting notify().
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace vorn::session {

class Notifier {
  public:
    explicit Notifier(const asio::any_io_executor& ex);

    void notify();
    // Completes after a notify() (one that came before the wait counts too).
    // Yields false when the waiting coroutine was cancelled, so every wait
    // honours the cancellation of a race it runs in.
    asio::awaitable<bool> wait();

  private:
    // Never re-armed: changing its expiry would cancel other waiters.
    asio::steady_timer timer_;
    bool pending_ = false;
};

}  // namespace vorn::session
