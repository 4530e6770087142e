// A shortcut for callers that wait for their answer anyway. While the
// session's dispatch is parked, with nothing to take and nothing to write,
// such a caller writes its query to the connection itself instead of queueing
// it and waking the worker to write it: a sequential query then costs the
// worker one wake-up (for the answer) instead of two. The decisions stay the
// machine's, and the bytes the connection's frame writer's: the worker lends
// both to the lane while it is open, and callers use them under its lock.
//
// The rules, all here: only a Run whose caller waits for it (try_send), only
// a text short enough to go out in one send, only while the worker has
// nothing queued or unwritten (open), the lock only tried (a busy lane means
// the queue), and a caller that leaves anything for the worker shuts the lane
// until the worker has dealt with it.
#pragma once

#include "session/core/command.hpp"
#include "session/core/ending.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace vorn::session {

class FrameWriter;
class SessionMachine;

class DirectLane {
  public:
    // Longer query texts take the queue: one frame must go out in one write.
    static constexpr std::size_t kMaxQueryBytes = 16 * 1024;

    // Open while it lives; shut() or its end shuts the lane.
    class Opening {
      public:
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
        ~Opening() { static_cast<void>(shut()); }
        // The ending a caller's command met (a frame it could not encode),
        // if any: the connection ends with it. Bytes a caller could not
        // finish writing wait in the writer.
        std::optional<Ending> shut();

      private:
        friend class DirectLane;
        explicit Opening(DirectLane* lane) : lane_(lane) {}
        DirectLane* lane_;
    };

    // `wake_worker` runs, from the caller's thread, when a caller left
    // something for the worker.
    explicit DirectLane(std::function<void()> wake_worker);

    // From any thread, for a Run whose caller waits for it: true once its
    // frame is written (or left for the worker to finish), false with the
    // command left in place when the lane is shut or busy.
    bool try_send(Command& command);

    // The worker, parked with nothing queued and its writer empty: callers
    // may add frames through `machine` and write them with `writer` until
    // the opening shuts.
    [[nodiscard]] Opening open(SessionMachine& machine, FrameWriter& writer);

  private:
    std::mutex mutex_;
    SessionMachine* machine_ = nullptr;  // while open
    FrameWriter* writer_ = nullptr;      // while open
    std::optional<Ending> ending_;
    std::function<void()> wake_worker_;
};

}  // namespace vorn::session
