// GCC 12 reports a false null dereference inside Asio's scheduler once the
// descriptor's read operation is inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "session/doorbell.hpp"

#include "proto/fatal.hpp"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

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
    for (;;) {
        auto [error, bytes] =
            co_await descriptor_.async_read_some(asio::buffer(&count_, sizeof count_),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        static_cast<void>(bytes);
        if (error) proto::fatal("doorbell failed: " + error.message());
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
