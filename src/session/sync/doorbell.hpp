// Wakes notifiers on the runtime's worker from other threads. A post into the
// io_context interrupts the worker while holding the context's lock, which the
// woken worker wants at once: it sleeps again until the poster lets go. The
// doorbell is one eventfd the worker listens on, written without that lock;
// rings that come before the worker answers share one write.
#pragma once

#include "session/sync/notifier.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::session {

class Doorbell {
  public:
    // Starts listening at once; the context's worker answers.
    explicit Doorbell(asio::io_context& context);
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // From any thread: has target->notify() run on the worker soon, unless
    // the target is gone by then.
    void ring(std::weak_ptr<Notifier> target);

  private:
    asio::awaitable<void> listen();
    void answer();

    asio::posix::stream_descriptor descriptor_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Notifier>> rung_;
    // The worker's own: what it answers, and the eventfd's count.
    std::vector<std::weak_ptr<Notifier>> answering_;
    std::uint64_t count_ = 0;
};

}  // namespace vorn::session
