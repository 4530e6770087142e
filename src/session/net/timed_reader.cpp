#include "session/net/timed_reader.hpp"

#include "session/sync/as_tuple_token.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>
#include <utility>

namespace vorn::session {

namespace {

class IdleTimeoutCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "vorn.idle"; }
    std::string message(int) const override { return "idle timeout"; }
    std::error_condition default_error_condition(int) const noexcept override {
        return std::errc::timed_out;
    }
};

}  // namespace

std::error_code idle_timeout_error() {
    // Leaked: the runtime worker may still compare against it during exit.
    static const auto* category = new IdleTimeoutCategory;
    return {static_cast<int>(std::errc::timed_out), *category};
}

proto::IoError to_io_error(const std::error_code& error) {
    if (error == idle_timeout_error()) return proto::IoError::idle_timeout();
    return proto::IoError::other(error.message());
}

TimedReader::TimedReader(asio::ip::tcp::socket& socket, Duration timeout)
    : socket_(socket), timeout_(timeout), watch_(std::make_shared<Watch>(socket.get_executor())) {
    watch_->deadline = deadline_after(Clock::now(), timeout);
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
}

void TimedReader::arm(const std::shared_ptr<Watch>& watch) {
    if (watch->armed) return;
    watch->armed = true;
    watch->timer.expires_at(watch->deadline);
    watch->timer.async_wait([weak = std::weak_ptr<Watch>(watch)](const std::error_code& ec) {
        const auto w = weak.lock();
        if (!w) return;
        w->armed = false;
        // Nobody waiting: the next read that has to wait arms it again.
        if (ec || !w->read_waiting) return;
        if (Clock::now() < w->deadline) {
            arm(w);
            return;
        }
        w->fired = true;
        w->cancel_read.emit(asio::cancellation_type::total);
    });
}

asio::awaitable<ReadOutcome> TimedReader::read_some(std::span<std::byte> buffer) {
    Watch& watch = *watch_;
    const auto space = asio::buffer(buffer.data(), buffer.size());
    const auto delivered = [&](std::size_t n) {
        if (n > 0) watch.deadline = deadline_after(Clock::now(), timeout_);
        return ReadOutcome{{}, n};
    };
    auto state = co_await asio::this_coro::cancellation_state;
    for (;;) {
        if (Clock::now() >= watch.deadline) {
            // Past the deadline only bytes already here are delivered.
            std::error_code ec;
            const std::size_t n = socket_.read_some(space, ec);
            if (!ec) co_return delivered(n);
            if (ec == asio::error::eof) co_return ReadOutcome{};
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                co_return ReadOutcome{idle_timeout_error(), 0};
            }
            co_return ReadOutcome{ec, 0};
        }
        if (state.cancelled() != asio::cancellation_type::none) {
            co_return ReadOutcome{asio::error::operation_aborted, 0};
        }
        arm(watch_);
        // The read answers to the timer's signal; the caller's cancellation is
        // passed on to it.
        auto outer = state.slot();
        if (outer.is_connected()) {
            outer.assign([&watch](asio::cancellation_type type) { watch.cancel_read.emit(type); });
        }
        watch.read_waiting = true;
        auto [ec, n] = co_await socket_.async_read_some(
            space, asio::bind_cancellation_slot(watch.cancel_read.slot(), kAsTuple));
        watch.read_waiting = false;
        if (outer.is_connected()) outer.clear();
        const bool timed_out = std::exchange(watch.fired, false);
        if (!ec) co_return delivered(n);
        if (ec == asio::error::eof) co_return ReadOutcome{};
        // Cancelled by the timer: the deadline check decides, after one more
        // look for bytes that came with it.
        if (ec == asio::error::operation_aborted && timed_out &&
            state.cancelled() == asio::cancellation_type::none) {
            continue;
        }
        co_return ReadOutcome{ec, 0};
    }
}

}  // namespace vorn::session
