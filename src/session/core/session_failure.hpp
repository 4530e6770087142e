// Why a connection or a connection attempt ended. The session decides what to
// do by the newest frame of a report, which is always one of these.
#pragma once

#include "session/core/command.hpp"

#include <cstdint>
#include <string>

namespace vorn::session {

struct SessionFailure {
    enum class Kind : std::uint8_t {
        SessionFailure,
        Stop,
        ConnectFailed,
        RecvFailed,
        SendFailed,
        UnexpectedResponse,
    };

    Kind kind = Kind::Stop;
    DriverStatus status = DriverStatus::Stopped;  // SessionFailure only
    std::string text;                             // UnexpectedResponse only

    static SessionFailure fatal(DriverStatus status) { return {Kind::SessionFailure, status, {}}; }
    static SessionFailure stop() { return {Kind::Stop, DriverStatus::Stopped, {}}; }
    static SessionFailure connect_failed() {
        return {Kind::ConnectFailed, DriverStatus::Stopped, {}};
    }
    static SessionFailure recv_failed() { return {Kind::RecvFailed, DriverStatus::Stopped, {}}; }
    static SessionFailure send_failed() { return {Kind::SendFailed, DriverStatus::Stopped, {}}; }
    static SessionFailure unexpected(std::string what) {
        return {Kind::UnexpectedResponse, DriverStatus::Stopped, std::move(what)};
    }

    // "Session failure: AuthFailed", "Session stopped externally", "Connect failed", ...
    std::string display() const;
    // SessionFailure(AuthFailed), Stop, UnexpectedResponse("auth challenge"), ...
    std::string debug() const;

    friend bool operator==(const SessionFailure&, const SessionFailure&) = default;
};

}  // namespace vorn::session
