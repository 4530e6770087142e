// One query at a time on a session, waited for on the caller's thread and
// cancellable from any other: cancel() wakes the waiting run(), which sends
// the protocol's cancel for its query and returns the Canceled error at once
// (the reply, should it still come, is not collected).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "proto/guid.hpp"
#include "session/core/query_outcome.hpp"
#include "session/net/command_sender.hpp"

namespace vorn::adbc {

class CancellableRun {
  public:
    CancellableRun() : signal_(std::make_shared<Signal>()) {}

    // Blocks until the query's outcome, or until cancel(). A session that is
    // gone answers SessionEnded.
    session::QueryOutcome run(session::CommandSender& sender, proto::Query query);
    // From any thread; does nothing unless run() is waiting.
    void cancel();

  private:
    // Shared with the reply's wake-up, which may run on the runtime's worker
    // after run() returned.
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool running = false;
        bool cancelled = false;
        bool replied = false;
    };
    std::shared_ptr<Signal> signal_;
};

}  // namespace vorn::adbc
