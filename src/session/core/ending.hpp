// How a connection attempt or a connection ended. The session decides on the
// kind (and on the status a refusal leaves); the report, whose newest frame is
// the SessionFailure of the same kind with the place that detected it, is only
// shown in the log.
#pragma once

#include "proto/error_report.hpp"
#include "session/core/command.hpp"
#include "session/core/session_failure.hpp"

#include <cstdint>
#include <source_location>

namespace vorn::session {

struct Ending {
    EndKind kind = EndKind::Stopped;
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
        return {failure.kind, failure.status, std::move(report)};
    }
};

}  // namespace vorn::session
