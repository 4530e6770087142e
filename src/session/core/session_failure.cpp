/*
 * Renders a session failure as text in two forms. display gives a readable sentence, and debug
 * gives a compact form naming the kind. CredentialsRefused adds its status name in both forms, and
 * UnexpectedResponse adds its text, which debug quotes.
 */
#include "session/core/session_failure.hpp"

#include "proto/debug_text.hpp"

#include <fmt/format.h>

namespace vorn::session {

std::string SessionFailure::display() const {
    switch (kind) {
        case EndKind::CredentialsRefused:
            // Only this kind carries a status of its own; every other constructor stores Stopped.
            return fmt::format("Session failure: {}", status_name(status));
        case EndKind::Stopped:
            return "Session stopped externally";
        case EndKind::ConnectFailed:
            return "Connect failed";
        case EndKind::RecvFailed:
            return "Recv failed";
        case EndKind::SendFailed:
            return "Send failed";
        case EndKind::UnexpectedResponse:
            return "Unexpected response message: " + text;
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // integer; the result is empty.
    return {};
}

std::string SessionFailure::debug() const {
    switch (kind) {
        case EndKind::CredentialsRefused:
            return fmt::format("SessionFailure({})", status_name(status));
        case EndKind::Stopped:
            return "Stop";
        case EndKind::ConnectFailed:
            return "ConnectFailed";
        case EndKind::RecvFailed:
            return "RecvFailed";
        case EndKind::SendFailed:
            return "SendFailed";
        case EndKind::UnexpectedResponse:
            return fmt::format("UnexpectedResponse({})", proto::debug_quote(text));
    }
    return {};
}

}  // namespace vorn::session
