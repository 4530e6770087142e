// Putting one command into a session's queue from Python: blocking (GIL
// released while the queue is full) or as a step of an awaitable.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <optional>

#include "coroutine_object.hpp"
#include "session/command.hpp"
#include "session/command_sender.hpp"

namespace vorn::py {

inline constexpr const char* kCmdChannelClosed = "cmd channel shouldn't be closed";

// Waits without the GIL while the queue is full. False with the panic
// exception set when the session task is gone.
bool send_command_blocking(session::CommandSender& sender, session::Command&& command);

// One command waiting to be queued by an awaitable.
class PendingSend {
  public:
    explicit PendingSend(session::Command command) : command_(std::move(command)) {}

    // Ready once queued; Pending with `wake` registered for room; Failed with
    // the panic exception set when the session task is gone.
    OpState poll(session::CommandSender& sender, const std::function<void()>& wake);

  private:
    std::optional<session::Command> command_;
};

}  // namespace vorn::py
