// A shortcut for callers that wait for their answer anyway. While the
// session's dispatch is parked, with nothing to take and nothing to write,
// such a caller writes its query to the connection itself instead of queueing
// it and waking the worker to write it: a sequential query then costs the
// worker one wake-up (for the answer) instead of two. The decisions stay the
// machine's: the caller runs them under the lane's lock, and the worker
// touches the machine only while the lane is shut.
#pragma once

#include "proto/error_report.hpp"
#include "session/core/command.hpp"
#include "session/core/outbox.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vorn::session {

class SessionMachine;

class DirectLane {
  public:
    // Longer query texts take the queue: one frame must go out in one write.
    static constexpr std::size_t kMaxQueryBytes = 16 * 1024;

    // What callers left for the worker when the lane shut.
    struct Leftover {
        // The rest of a frame a caller could not finish writing: it goes out
        // before anything else.
        std::vector<std::byte> unwritten;
        // A frame that could not be encoded: the connection ends on it.
        std::optional<proto::ErrorReport> failure;
    };

    // Open while it lives; shut() or its end shuts the lane.
    class Opening {
      public:
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
        ~Opening() { static_cast<void>(shut()); }
        Leftover shut();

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

    // The worker, parked with nothing queued and nothing to write: callers
    // may write to `socket` through `machine` until the opening shuts.
    [[nodiscard]] Opening open(SessionMachine& machine, int socket);

  private:
    std::mutex mutex_;
    SessionMachine* machine_ = nullptr;  // while open
    int socket_ = -1;
    Outbox outbox_;
    Leftover leftover_;
    std::function<void()> wake_worker_;
};

}  // namespace vorn::session
