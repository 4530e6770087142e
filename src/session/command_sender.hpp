// The sending end of a session's command queue. Every copy is one more
// counted sender; the session sees the end of its input only when all copies
// are gone and every queued command has been taken.
#pragma once

#include "session/command.hpp"
#include "session/mpsc_queue.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>

namespace vorn::session {

inline constexpr std::size_t kCommandQueueCapacity = 8;

class CommandSender {
  public:
    explicit CommandSender(MpscSender<Command> inner) : inner_(std::move(inner)) {}

    // From a thread outside the runtime: waits for room without spinning.
    // False only if the session task is gone.
    bool send_blocking(Command command) { return inner_.send_blocking(std::move(command)); }
    // Non-blocking; on Full or Closed the command is left in place.
    SendResult try_send(Command& command) { return inner_.try_send(command); }
    // Queued now (Sent), refused (Closed, the command is left in place), or
    // waiting in line for room inside `place` (Full); `wake` runs once the
    // session took it in or is gone, and place.poll() tells which.
    SendResult send_or_wait(Command& command, PlaceInLine<Command>& place,
                            std::function<void()> wake) {
        return inner_.send_or_wait(command, place, std::move(wake));
    }
    // One-time callback, run when room may be available: on the worker after
    // the session took a command, or at once if there is room already.
    void on_room(std::function<void()> callback) { inner_.on_room(std::move(callback)); }
    // For code running inside the runtime; false only if the task is gone.
    asio::awaitable<bool> send(Command command);

  private:
    MpscSender<Command> inner_;
};

}  // namespace vorn::session
