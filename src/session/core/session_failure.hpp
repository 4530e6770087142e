// Why a connection or a connection attempt ended, as the newest frame of the
// report that the log shows; the session decides on its kind (ending.hpp).
#pragma once

#include "session/core/command.hpp"

#include <cstdint>
#include <string>

namespace vorn::session {

// How a connection or a connection attempt ended: the one kind that the
// report's frame names and that the session decides by.
enum class EndKind : std::uint8_t {
    Stopped,             // a Stop command, or every sender gone: not a failure
    CredentialsRefused,  // fatal for the whole of Connecting
    ConnectFailed,
    RecvFailed,
    SendFailed,
    UnexpectedResponse,
};

struct SessionFailure {
    EndKind kind = EndKind::Stopped;
    DriverStatus status = DriverStatus::Stopped;  // CredentialsRefused only
    std::string text;                             // UnexpectedResponse only

    static SessionFailure fatal(DriverStatus status) {
        return {EndKind::CredentialsRefused, status, {}};
    }
    static SessionFailure stop() { return {EndKind::Stopped, DriverStatus::Stopped, {}}; }
    static SessionFailure connect_failed() {
        return {EndKind::ConnectFailed, DriverStatus::Stopped, {}};
    }
    static SessionFailure recv_failed() { return {EndKind::RecvFailed, DriverStatus::Stopped, {}}; }
    static SessionFailure send_failed() { return {EndKind::SendFailed, DriverStatus::Stopped, {}}; }
    static SessionFailure unexpected(std::string what) {
        return {EndKind::UnexpectedResponse, DriverStatus::Stopped, std::move(what)};
    }

    // "Session failure: AuthFailed", "Session stopped externally", "Connect failed", ...
    std::string display() const;
    // SessionFailure(AuthFailed), Stop, UnexpectedResponse("auth challenge"), ...
    std::string debug() const;

    friend bool operator==(const SessionFailure&, const SessionFailure&) = default;
};

}  // namespace vorn::session
