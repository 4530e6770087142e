#include "session/core/session_failure.hpp"

#include "proto/debug_text.hpp"

#include <fmt/format.h>

namespace vorn::session {

std::string SessionFailure::display() const {
    switch (kind) {
        case Kind::SessionFailure:
            return fmt::format("Session failure: {}", status_name(status));
        case Kind::Stop:
            return "Session stopped externally";
        case Kind::ConnectFailed:
            return "Connect failed";
        case Kind::RecvFailed:
            return "Recv failed";
        case Kind::SendFailed:
            return "Send failed";
        case Kind::UnexpectedResponse:
            return "Unexpected response message: " + text;
    }
    return {};
}

std::string SessionFailure::debug() const {
    switch (kind) {
        case Kind::SessionFailure:
            return fmt::format("SessionFailure({})", status_name(status));
        case Kind::Stop:
            return "Stop";
        case Kind::ConnectFailed:
            return "ConnectFailed";
        case Kind::RecvFailed:
            return "RecvFailed";
        case Kind::SendFailed:
            return "SendFailed";
        case Kind::UnexpectedResponse:
            return fmt::format("UnexpectedResponse({})", proto::debug_quote(text));
    }
    return {};
}

}  // namespace vorn::session
