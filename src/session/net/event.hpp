// The dispatch activity's input: a command, a server answer from the reader,
// or a ping request from the ping activity.
#pragma once

#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/core/command.hpp"

#include <memory>
#include <string>
#include <variant>

namespace vorn::session {

// Boxed: a 16-byte-aligned value must not travel through coroutine frames,
// which GCC 12 does not always align.
struct Receive {
    std::unique_ptr<proto::TaggedServerMessage> message;
};
struct Ping {};

using Event = std::variant<Command, Receive, Ping>;

// Command(..), Receive(TaggedServerMessage(tag, message)), Ping
std::string debug_event(const Event& event);

// Logs, at trace level, an input the session is about to handle.
void trace_input(const Event& event);

}  // namespace vorn::session
