// The line of operations waiting for room in a session's command queue.
#include "command_gate.hpp"

#include <algorithm>

#include "panic.hpp"

namespace vorn::py {

void CommandGate::wait(std::shared_ptr<Place>& place, std::function<void()> wake) {
    bool register_now = false;
    {
        std::lock_guard lock(mutex_);
        if (!place) {
            place = std::make_shared<Place>();
            line_.push_back(place);
        } else if (place->has_turn) {
            place->has_turn = false;  // the queue filled up again: first in line
            line_.push_front(place);
        }
        place->wake = std::move(wake);
        arm_locked(register_now);
    }
    if (register_now) register_for_room();
}

void CommandGate::leave(const std::shared_ptr<Place>& place) {
    bool register_now = false;
    {
        std::lock_guard lock(mutex_);
        if (place->has_turn) {
            // Used or not, the turn passes on; the queue says whether there is room.
            place->has_turn = false;
            if (!line_.empty()) arm_locked(register_now);
        } else {
            line_.erase(std::remove(line_.begin(), line_.end(), place), line_.end());
        }
    }
    if (register_now) register_for_room();
}

void CommandGate::give_turn() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (line_.empty()) return;
        std::shared_ptr<Place> first = std::move(line_.front());
        line_.pop_front();
        first->has_turn = true;
        wake = first->wake;
    }
    wake();
}

void CommandGate::arm_locked(bool& register_now) {
    register_now = !armed_;
    armed_ = true;
}

void CommandGate::register_for_room() {
    // Runs at once when there is room already. The queue holds the gate weakly:
    // the gate goes with the last handle, and its sending end with it.
    sender_.on_room([weak = weak_from_this()] {
        if (auto gate = weak.lock()) gate->give_turn();
    });
}

PendingSend::~PendingSend() {
    leave_line();
}

void PendingSend::leave_line() {
    if (place_) gate_->leave(place_);
    place_.reset();
    gate_.reset();
}

OpState PendingSend::poll(const std::shared_ptr<CommandGate>& gate,
                          const std::function<void()>& wake) {
    if (!command_) return OpState::Ready;
    switch (gate->sender().try_send(*command_)) {
        case session::SendResult::Sent:
            command_.reset();
            leave_line();
            return OpState::Ready;
        case session::SendResult::Full:
            gate_ = gate;
            gate->wait(place_, wake);
            return OpState::Pending;
        case session::SendResult::Closed:
            break;
    }
    leave_line();
    raise_panic("cmd channel shouldn't be closed");
    return OpState::Failed;
}

}  // namespace vorn::py
