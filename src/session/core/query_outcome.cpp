/*
 * Turns a reply into a query outcome: RequestAborted when no reply came, else the first error
 * part, else all parts.
 */
#include "session/core/query_outcome.hpp"

#include <utility>

namespace vorn::session {

QueryOutcome outcome_of(std::optional<proto::MultiResult> reply) {
    if (!reply) return proto::QueryError::client(proto::ClientErrorKind::RequestAborted);
    for (auto& part : reply->parts) {
        if (auto* error = std::get_if<proto::QueryError>(&part)) return std::move(*error);
    }
    return std::move(reply->parts);
}

}  // namespace vorn::session
