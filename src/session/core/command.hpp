// What callers send to a session task, and the status it reports.
#pragma once

#include "proto/guid.hpp"
#include "proto/server_message.hpp"
#include "session/sync/oneshot.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::session {

enum class DriverStatus : std::uint8_t { Connected = 0, AuthFailed = 1, NoHosts = 2, Stopped = 3 };

std::string_view status_name(DriverStatus status);

// Back to Connecting, only from Idle; otherwise nothing happens.
struct Restart {};
struct Run {
    proto::Query query;
    OneshotSender<proto::MultiResult> reply;
};
struct Cancel {
    proto::Guid guid;
};
struct Status {
    OneshotSender<DriverStatus> reply;
};
struct Stop {};

using Command = std::variant<Restart, Run, Cancel, Status, Stop>;

// Query { guid: Guid(N), sql: "text" }
std::string debug_query(const proto::Query& query);
// Restart, Run(Query { .. }, Sender { .. }), Cancel(Guid(N)), Status(Sender { .. }), Stop
std::string debug_command(const Command& command);

// The answer to every query the session can no longer run.
proto::MultiResult session_ended_result();

}  // namespace vorn::session
