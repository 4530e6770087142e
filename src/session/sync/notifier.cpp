/*
 * Wakes waiters by cancelling a timer that never expires: notify() raises pending_ and cancels
 * every wait on it, and wait() consumes pending_.
 */
#include "session/sync/notifier.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn::session {

Notifier::Notifier(const asio::any_io_executor& ex)
    : timer_(ex, asio::steady_timer::time_point::max()) {}

void Notifier::notify() {
    pending_ = true;
    timer_.cancel();
}

asio::awaitable<bool> Notifier::wait() {
    if (!pending_) {
        co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // The timer only ends by cancellation, so its error code says nothing; only the
        // coroutine's own cancellation state tells a notify from a cancelled caller.
        auto cancel = co_await asio::this_coro::cancellation_state;
        if (cancel.cancelled() != asio::cancellation_type::none) co_return false;
    }
    pending_ = false;
    co_return true;
}

}  // namespace vorn::session
