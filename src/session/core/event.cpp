/*
 * Renders session inputs as text for trace logging. tag_text() writes a tag in decimal,
 * debug_event() names each kind of event with its contents, and trace_input() builds that text
 * only when trace level is on.
 */
#include "session/core/event.hpp"

#include "proto/log.hpp"
#include "session/log/log_target.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorn::session {

std::string tag_text(proto::Tag tag) {
    if (tag == 0) return "0";
    std::string out;
    // Digits come out least significant first and are reversed afterwards; for example, 120 gives
    // "021" before the reversal.
    while (tag != 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(tag % 10)));
        tag /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string debug_event(const Event& event) {
    struct Visitor {
        std::string operator()(const Command& command) const {
            return fmt::format("Command({})", debug_command(command));
        }
        std::string operator()(const Receive& receive) const {
            return fmt::format("Receive(TaggedServerMessage({}, {}))",
                               tag_text(receive.message->tag), receive.message->message.debug());
        }
        std::string operator()(const Ping&) const { return "Ping"; }
    };
    return std::visit(Visitor{}, event);
}

void trace_input(const Event& event) {
    // Returning early skips building the event text when nothing would be logged.
    if (!proto::log_enabled(proto::LogLevel::Trace)) return;
    proto::log(proto::LogLevel::Trace, kLogTarget, "recv cmd :: {}", debug_event(event));
}

}  // namespace vorn::session
