// Putting one command into a session's queue, as a step of an operation.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <optional>

#include "coroutine_object.hpp"
#include "session/command.hpp"
#include "session/command_sender.hpp"

namespace vorn::py {

// One command waiting to be queued.
class PendingSend {
  public:
    explicit PendingSend(session::Command command) : command_(std::move(command)) {}

    // Ready once queued; Pending with `wake` registered for room; Failed with
    // the panic exception "cmd channel shouldn't be closed" when the session
    // task is gone.
    OpState poll(session::CommandSender& sender, const std::function<void()>& wake);

  private:
    std::optional<session::Command> command_;
};

}  // namespace vorn::py
