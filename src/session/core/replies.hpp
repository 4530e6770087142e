// Reply slots the session machine has decided to fill or close, to be handed
// over by the task once it is done with the machine for now: filling a slot
// may run its caller's callback, and a caller woken by its reply may come
// straight back through the direct lane, which is open only while the task
// is parked. So the machine only adds here, as it adds frames to an Outbox.
#pragma once

#include "proto/server_message.hpp"
#include "session/core/command.hpp"
#include "session/sync/oneshot.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::session {

class Replies {
  public:
    Replies() = default;
    Replies(Replies&& other) noexcept : items_(std::exchange(other.items_, {})) {}
    Replies& operator=(Replies&& other) noexcept {
        if (this != &other) {
            deliver();
            items_ = std::exchange(other.items_, {});
        }
        return *this;
    }
    Replies(const Replies&) = delete;
    Replies& operator=(const Replies&) = delete;
    // Replies are never lost: what is still here is handed over now.
    ~Replies() { deliver(); }

    void answer(OneshotSender<proto::MultiResult> reply, proto::MultiResult result) {
        items_.emplace_back(Answer{std::move(reply), std::move(result)});
    }
    void status(OneshotSender<DriverStatus> reply, DriverStatus status) {
        items_.emplace_back(StatusReply{std::move(reply), status});
    }
    // The caller sees its slot closed without a value.
    void drop(OneshotSender<proto::MultiResult> reply) {
        items_.emplace_back(Drop{std::move(reply)});
    }

    bool empty() const { return items_.empty(); }
    // In order: "answer", "status(Connected)", "drop".
    std::vector<std::string> describe() const;

    // Fills or closes every slot, in the order they were added.
    void deliver();

  private:
    struct Answer {
        OneshotSender<proto::MultiResult> reply;
        proto::MultiResult result;
    };
    struct StatusReply {
        OneshotSender<DriverStatus> reply;
        DriverStatus status;
    };
    struct Drop {
        OneshotSender<proto::MultiResult> reply;
    };

    std::vector<std::variant<Answer, StatusReply, Drop>> items_;
};

}  // namespace vorn::session
