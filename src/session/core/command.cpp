#include "session/core/command.hpp"

#include "proto/debug_text.hpp"
#include "proto/query_error.hpp"

#include <fmt/format.h>

namespace vorn::session {

std::string_view status_name(DriverStatus status) {
    switch (status) {
        case DriverStatus::Connected:
            return "Connected";
        case DriverStatus::AuthFailed:
            return "AuthFailed";
        case DriverStatus::NoHosts:
            return "NoHosts";
        case DriverStatus::Stopped:
            return "Stopped";
    }
    return "Unknown";
}

std::string debug_query(const proto::Query& query) {
    return fmt::format("Query {{ guid: {}, sql: {} }}", query.guid.debug(),
                       proto::debug_quote(query.sql));
}

std::string debug_command(const Command& command) {
    struct Visitor {
        std::string operator()(const Restart&) const { return "Restart"; }
        std::string operator()(const Run& run) const {
            return fmt::format("Run({}, {})", debug_query(run.query), run.reply.debug());
        }
        std::string operator()(const Cancel& cancel) const {
            return fmt::format("Cancel({})", cancel.guid.debug());
        }
        std::string operator()(const Status& status) const {
            return fmt::format("Status({})", status.reply.debug());
        }
        std::string operator()(const Stop&) const { return "Stop"; }
    };
    return std::visit(Visitor{}, command);
}

proto::MultiResult session_ended_result() {
    proto::MultiResult result;
    result.parts.emplace_back(proto::QueryError::client(proto::ClientErrorKind::SessionEnded));
    return result;
}

}  // namespace vorn::session
