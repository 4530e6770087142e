/*
 * Reads with an idle deadline by trying a non-blocking read first and waiting only when it would
 * block. The wait races socket readiness against a timer set to the current deadline, then loops
 * to read again. Expiry is judged against the clock after a failed read, not by the timer's
 * result.
 */
#include "session/timed_reader.hpp"

#include "session/race.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>

namespace vorn::session {

namespace {

class IdleTimeoutCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "vorn.idle"; }
    std::string message(int) const override { return "idle timeout"; }
    // Lets callers match the idle error against std::errc::timed_out.
    std::error_condition default_error_condition(int) const noexcept override {
        return std::errc::timed_out;
    }
};

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::error_code idle_timeout_error() {
    // Leaked: the runtime worker may still compare against it during exit.
    static const auto* category = new IdleTimeoutCategory;
    return {static_cast<int>(std::errc::timed_out), *category};
}

TimedReader::TimedReader(asio::ip::tcp::socket& socket, Duration timeout)
    : socket_(socket),
      timer_(socket.get_executor()),
      timeout_(timeout),
      deadline_(deadline_after(Clock::now(), timeout)) {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
}

asio::awaitable<bool> TimedReader::wait_readable() {
    auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kAsTuple);
    co_return !ec;
}

asio::awaitable<bool> TimedReader::wait_deadline() {
    // Re-armed on each wait because a delivered byte moves deadline_ forward.
    timer_.expires_at(deadline_);
    auto [ec] = co_await timer_.async_wait(kAsTuple);
    co_return !ec;
}

asio::awaitable<ReadOutcome> TimedReader::read_some(std::span<std::byte> buffer) {
    for (;;) {
        std::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        if (!ec) {
            // Only a non-empty read extends the deadline: with a 30 s timeout, a byte at t=10 s
            // moves it to t=40 s.
            if (n > 0) deadline_ = deadline_after(Clock::now(), timeout_);
            co_return ReadOutcome{{}, n};
        }
        // End of stream is reported as no error and 0 bytes.
        if (ec == asio::error::eof) co_return ReadOutcome{};
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            co_return ReadOutcome{ec, 0};
        }
        // Checked only after the socket had nothing, so available data beats an expired deadline.
        if (Clock::now() >= deadline_) co_return ReadOutcome{idle_timeout_error(), 0};
        // Wake for data or the deadline; the next turn reads first, so data
        // that came with the deadline still wins.
        const auto woken = co_await race(wait_readable(), wait_deadline());
        // Which side won does not matter: the next turn reads again and rechecks the clock.
        static_cast<void>(woken);
        // Cancellation of this coroutine, such as by an enclosing race, ends the loop as
        // operation_aborted.
        const bool stop = co_await cancelled();
        if (stop) co_return ReadOutcome{asio::error::operation_aborted, 0};
    }
}

}  // namespace vorn::session
