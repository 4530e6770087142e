// One command on its way into a session's command queue, from a blocking call
// or an awaitable alike. When the queue is full it waits in the queue's own
// line of senders: first come, first served, one waiter per freed slot, and
// the session moves the command in itself when its turn comes. Dropped before
// then, it leaves the line and the command is never sent.
//
//     PendingSend send(session::Stop{});
//     switch (send.poll(sender, wake)) { ... }   // Ready once queued
// SendOperation is an operation made of that one step.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <optional>

#include "coroutine_object.hpp"
#include "session/core/command.hpp"
#include "session/net/command_sender.hpp"

namespace vorn::py {

class PendingSend {
  public:
    // `direct`: the caller waits for the answer on its own thread, so the
    // command may go out through the session's direct lane.
    explicit PendingSend(session::Command command, bool direct = false)
        : command_(std::move(command)), direct_(direct) {}

    // Ready once queued; Pending with `wake` to run (on the worker) once the
    // session took the command in or is gone; Failed with the panic exception
    // "cmd channel shouldn't be closed" when the session task is gone.
    OpState poll(session::CommandSender& sender, const std::function<void()>& wake);

  private:
    enum class Stage { Unsent, InLine, Queued, Refused };

    Stage stage_ = Stage::Unsent;
    std::optional<session::Command> command_;  // until handed to the queue
    bool direct_;
    session::PlaceInLine<session::Command> place_;
};

// An operation that is one send and nothing more: None once the command is
// queued. `owner` is kept alive, and with it `sender`.
class SendOperation final : public AsyncOperation {
  public:
    SendOperation(PyObject* owner, session::CommandSender& sender, session::Command command)
        : owner_(PyRef::borrow(owner)), sender_(&sender), send_(std::move(command)) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override;

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(owner_.get());
        return 0;
    }

  private:
    PyRef owner_;
    session::CommandSender* sender_;
    PendingSend send_;
};

}  // namespace vorn::py
