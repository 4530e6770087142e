// The Python side of one session's command queue: the sending end that a
// SessionHandle and its CancelHandles share, and the line of operations
// waiting for room in the queue.
//
// Only the gate waits on the queue itself, with one registration at a time,
// and it gives the turn to one waiter, oldest first. A freed slot therefore
// wakes one waiter rather than all of them, and a waiter that leaves (its
// awaitable dropped) without using the turn it was given hands it on, so no
// wake-up is lost whichever way the queue wakes its own waiters.
//
//     PendingSend send(session::Stop{});
//     switch (send.poll(gate, wake)) { ... }   // Ready once queued
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "coroutine_object.hpp"
#include "session/command.hpp"
#include "session/command_sender.hpp"

namespace vorn::py {

class CommandGate : public std::enable_shared_from_this<CommandGate> {
  public:
    // A waiter's place: in the line, or holding the turn (woken).
    struct Place {
        std::function<void()> wake;
        bool has_turn = false;
    };

    explicit CommandGate(session::CommandSender sender) : sender_(std::move(sender)) {}

    session::CommandSender& sender() { return sender_; }

    // Takes a place in line (or back at the front, after a turn that found
    // the queue full again) and has `wake` run when the turn comes.
    void wait(std::shared_ptr<Place>& place, std::function<void()> wake);
    // Leaves the line; a turn that was given and not used goes to the next.
    void leave(const std::shared_ptr<Place>& place);

  private:
    // Room may be available: the first in line gets the turn.
    void give_turn();
    // Registers with the queue for room, unless already registered.
    void arm_locked(bool& register_now);
    void register_for_room();

    session::CommandSender sender_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<Place>> line_;
    bool armed_ = false;
};

// One command on its way into the queue.
class PendingSend {
  public:
    explicit PendingSend(session::Command command) : command_(std::move(command)) {}
    PendingSend(const PendingSend&) = delete;
    PendingSend& operator=(const PendingSend&) = delete;
    ~PendingSend();

    // Ready once queued; Pending with `wake` to run when the turn comes;
    // Failed with the panic exception "cmd channel shouldn't be closed" when
    // the session task is gone.
    OpState poll(const std::shared_ptr<CommandGate>& gate, const std::function<void()>& wake);

  private:
    void leave_line();

    std::optional<session::Command> command_;
    std::shared_ptr<CommandGate> gate_;  // while it has a place
    std::shared_ptr<CommandGate::Place> place_;
};

}  // namespace vorn::py
