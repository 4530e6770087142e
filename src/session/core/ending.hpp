// How a connection attempt or a connection ended. The session decides on the
// kind (and on the status a refusal leaves); the report, whose newest frame is
// the matching SessionFailure with the place that detected it, is only shown
// in the log.
#pragma once

#include "proto/error_report.hpp"
#include "session/core/command.hpp"
#include "session/core/session_failure.hpp"

#include <cstdint>
#include <source_location>

namespace vorn::session {

struct Ending {
    enum class Kind : std::uint8_t {
        Stopped,             // a Stop command, or every sender gone
        CredentialsRefused,  // fatal for the whole of Connecting
        ConnectFailed,
        RecvFailed,
        SendFailed,
        UnexpectedResponse,
    };

    Kind kind = Kind::Stopped;
    DriverStatus status = DriverStatus::Stopped;  // CredentialsRefused: the status it leaves
    proto::ErrorReport report;

    // The failure in front of its cause.
    static Ending of(SessionFailure failure, proto::ErrorReport cause,
                     std::source_location where = std::source_location::current()) {
        return from(failure, std::move(cause).change_context(failure, where));
    }
    static Ending of(SessionFailure failure,
                     std::source_location where = std::source_location::current()) {
        return from(failure, proto::ErrorReport::make(failure, where));
    }

  private:
    static Ending from(const SessionFailure& failure, proto::ErrorReport report) {
        return {kind_of(failure.kind), failure.status, std::move(report)};
    }
    static Kind kind_of(SessionFailure::Kind kind) {
        switch (kind) {
            case SessionFailure::Kind::SessionFailure:
                return Kind::CredentialsRefused;
            case SessionFailure::Kind::Stop:
                return Kind::Stopped;
            case SessionFailure::Kind::ConnectFailed:
                return Kind::ConnectFailed;
            case SessionFailure::Kind::RecvFailed:
                return Kind::RecvFailed;
            case SessionFailure::Kind::SendFailed:
                return Kind::SendFailed;
            case SessionFailure::Kind::UnexpectedResponse:
                return Kind::UnexpectedResponse;
        }
        return Kind::Stopped;
    }
};

}  // namespace vorn::session
