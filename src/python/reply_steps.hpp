// The steps an operation awaits its reply with, beside PendingSend (its send
// with its place in line): waiting for a one-shot reply, and run_query's race
// between its reply and a cancellation.
#pragma once

#include <functional>
#include <optional>

#include "session/sync/oneshot.hpp"

namespace vorn::py {

// True with the reply taken (nullopt when the sender went without one);
// false with `wake` handed to the reply slot.
template <typename T>
bool await_reply(session::OneshotReceiver<T>& reply, const std::function<void()>& wake,
                 std::optional<T>& value) {
    if (reply.try_take(value) != session::Poll::Pending) return true;
    reply.on_ready(wake);
    return false;
}

// A fair race between a reply and a cancellation: the branch polled first
// alternates, starting with the reply, so neither starves the other.
class ReplyOrCancel {
  public:
    enum class Winner { None, Reply, Cancel };

    template <typename T>
    Winner poll(session::OneshotReceiver<T>& reply, bool cancelled,
                const std::function<void()>& wake, std::optional<T>& value) {
        const bool reply_first = (turn_++ % 2) == 0;
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == reply_first) {
                if (reply.try_take(value) != session::Poll::Pending) return Winner::Reply;
            } else if (cancelled) {
                return Winner::Cancel;
            }
        }
        reply.on_ready(wake);
        return Winner::None;
    }

  private:
    unsigned turn_ = 0;
};

}  // namespace vorn::py
