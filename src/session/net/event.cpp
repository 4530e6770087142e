/*
 * Renders session inputs as text for trace logging, one format per Event alternative.
 */
#include "session/net/event.hpp"

#include "proto/log.hpp"
#include "session/core/log_target.hpp"

#include <fmt/format.h>

namespace vorn::session {

std::string debug_event(const Event& event) {
    struct Visitor {
        std::string operator()(const Command& command) const {
            return fmt::format("Command({})", debug_command(command));
        }
        std::string operator()(const Receive& receive) const {
            return fmt::format("Receive(TaggedServerMessage({}, {}))",
                               proto::tag_text(receive.message->tag),
                               receive.message->message.debug());
        }
        std::string operator()(const Ping&) const { return "Ping"; }
    };
    return std::visit(Visitor{}, event);
}

void trace_input(const Event& event) {
    // The level is checked before debug_event runs, so the message formatting is skipped entirely
    // when tracing is off.
    if (!proto::log_enabled(proto::LogLevel::Trace)) return;
    proto::log(proto::LogLevel::Trace, kLogTarget, "recv cmd :: {}", debug_event(event));
}

}  // namespace vorn::session
