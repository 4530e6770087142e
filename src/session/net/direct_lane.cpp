#include "session/net/direct_lane.hpp"

#include "session/core/event.hpp"
#include "session/core/session_machine.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>
#include <variant>

namespace vorn::session {

DirectLane::DirectLane(std::function<void()> wake_worker) : wake_worker_(std::move(wake_worker)) {}

DirectLane::Opening DirectLane::open(SessionMachine& machine, int socket) {
    std::lock_guard lock(mutex_);
    machine_ = &machine;
    socket_ = socket;
    return Opening(this);
}

DirectLane::Leftover DirectLane::Opening::shut() {
    if (lane_ == nullptr) return {};
    DirectLane& lane = *std::exchange(lane_, nullptr);
    std::lock_guard lock(lane.mutex_);
    lane.machine_ = nullptr;
    lane.socket_ = -1;
    return std::exchange(lane.leftover_, {});
}

bool DirectLane::try_send(Command& command) {
    const auto* run = std::get_if<Run>(&command);
    if (run == nullptr || run->query.sql.size() > kMaxQueryBytes) return false;
    // The worker holds the lock only to open or shut: a caller that finds it
    // taken uses the queue rather than wait.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || machine_ == nullptr) return false;

    Event event{std::move(command)};
    trace_input(event);
    auto step = machine_->on_command(std::get<Command>(event), outbox_);
    bool leave = false;
    if (!step) {
        leftover_.failure = std::move(step).error();
        leave = true;
    } else {
        const auto bytes = outbox_.bytes();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Full, or failed: the worker writes the rest and meets any
                // error itself, as if it had written the frame.
                break;
            }
        }
        if (sent == bytes.size()) {
            machine_->on_written();
        } else {
            leftover_.unwritten.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sent),
                                       bytes.end());
            leave = true;
        }
    }
    outbox_.clear();
    if (leave) {
        // Shut until the worker has dealt with it: nothing may overtake it.
        machine_ = nullptr;
        lock.unlock();
        wake_worker_();
    }
    return true;
}

}  // namespace vorn::session
