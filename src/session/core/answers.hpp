// Answers the session machine has matched to their callers, to be handed
// over by the task once it is done with the machine for now: a caller woken
// by its answer may come straight back through the direct lane, which is
// open only while the task is parked.
#pragma once

#include "proto/server_message.hpp"
#include "session/sync/oneshot.hpp"

#include <utility>
#include <vector>

namespace vorn::session {

class Answers {
  public:
    Answers() = default;
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;
    // Answers are never lost: what is still here is handed over now.
    ~Answers() { deliver(); }

    void add(OneshotSender<proto::MultiResult> reply, proto::MultiResult result) {
        items_.emplace_back(std::move(reply), std::move(result));
    }
    bool empty() const { return items_.empty(); }

    // Fills every reply slot, in the order the answers came.
    void deliver() {
        for (auto& [reply, result] : items_) reply.send(std::move(result));
        items_.clear();
    }

  private:
    std::vector<std::pair<OneshotSender<proto::MultiResult>, proto::MultiResult>> items_;
};

}  // namespace vorn::session
