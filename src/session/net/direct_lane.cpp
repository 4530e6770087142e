#include "session/net/direct_lane.hpp"

#include "session/core/session_machine.hpp"
#include "session/net/event.hpp"
#include "session/net/frame_writer.hpp"

#include <utility>
#include <variant>

namespace vorn::session {

DirectLane::DirectLane(std::function<void()> wake_worker) : wake_worker_(std::move(wake_worker)) {}

DirectLane::Opening DirectLane::open(SessionMachine& machine, FrameWriter& writer) {
    std::lock_guard lock(mutex_);
    machine_ = &machine;
    writer_ = &writer;
    return Opening(this);
}

std::optional<Ending> DirectLane::Opening::shut() {
    if (lane_ == nullptr) return std::nullopt;
    DirectLane& lane = *std::exchange(lane_, nullptr);
    std::lock_guard lock(lane.mutex_);
    lane.machine_ = nullptr;
    lane.writer_ = nullptr;
    return std::exchange(lane.ending_, std::nullopt);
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
    // A Run ends a connection only with a frame that cannot be encoded.
    Replies replies;  // a Run has none
    auto ending = machine_->on_command(std::get<Command>(event), writer_->frames(), replies);
    bool leave = false;
    if (ending) {
        ending_ = std::move(ending);
        leave = true;
    } else if (!writer_->write_now()) {
        // Full, or failed: the worker writes the rest and meets any error
        // itself, as if it had written the frame.
        leave = true;
    }
    if (leave) {
        // Shut until the worker has dealt with it: nothing may overtake it.
        machine_ = nullptr;
        writer_ = nullptr;
        lock.unlock();
        wake_worker_();
    }
    return true;
}

}  // namespace vorn::session
