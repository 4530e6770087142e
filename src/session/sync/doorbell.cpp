// GCC 12 reports a false null dereference inside Asio's scheduler once the
// descriptor's read operation is inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "session/sync/doorbell.hpp"

#include "proto/fatal.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vorn::session {

namespace {

int open_eventfd() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) proto::fatal("eventfd failed: " + std::generic_category().message(errno));
    return fd;
}

}  // namespace

Doorbell::Doorbell(asio::io_context& context) : descriptor_(context, open_eventfd()) {
    asio::co_spawn(context, listen(), asio::detached);
}

void Doorbell::ring(std::weak_ptr<Notifier> target) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = rung_.empty();
        rung_.push_back(std::move(target));
    }
    if (!first) return;  // the write for the first is still to be answered
    const std::uint64_t one = 1;
    // Fails only when the count would overflow, and then it is set already.
    static_cast<void>(::write(descriptor_.native_handle(), &one, sizeof one));
}

asio::awaitable<void> Doorbell::listen() {
    // Waits for readiness and reads once: a read per wait would cost a second,
    // empty read before each sleep. The wait is queued before the worker polls
    // again, so a write after the read is seen by the next poll.
    for (;;) {
        auto [error] =
            co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::experimental::as_tuple(asio::use_awaitable));
        if (error) proto::fatal("doorbell failed: " + error.message());
        if (::read(descriptor_.native_handle(), &count_, sizeof count_) < 0 && errno != EAGAIN &&
            errno != EINTR) {
            proto::fatal("doorbell failed: " + std::generic_category().message(errno));
        }
        answer();
    }
}

void Doorbell::answer() {
    // The count was read first: a ring after this swap writes again.
    {
        std::lock_guard lock(mutex_);
        answering_.swap(rung_);
    }
    for (auto& target : answering_) {
        if (auto notifier = target.lock()) notifier->notify();
    }
    answering_.clear();
}

}  // namespace vorn::session
