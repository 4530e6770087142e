#include "proto/protocol_error.hpp"

#include <fmt/format.h>

#include "proto/debug_text.hpp"

namespace vorn::proto {

std::string ProtocolError::display() const {
    switch (kind) {
        case ProtocolErrorKind::InvalidGuid:
            return "invalid query GUID";
        case ProtocolErrorKind::QueryTooLong:
            return fmt::format("SQL query too long: {}", value);
        case ProtocolErrorKind::UnknownAuth:
            return "unknown auth method: " + method;
        case ProtocolErrorKind::UnknownTypeId:
            return fmt::format("unknown type id: {}", value);
    }
    return "protocol error";
}

std::string ProtocolError::debug() const {
    switch (kind) {
        case ProtocolErrorKind::InvalidGuid:
            return "InvalidGuid";
        case ProtocolErrorKind::QueryTooLong:
            return fmt::format("QueryTooLong({})", value);
        case ProtocolErrorKind::UnknownAuth:
            return "UnknownAuth(" + debug_quote(method) + ")";
        case ProtocolErrorKind::UnknownTypeId:
            return fmt::format("UnknownTypeId({})", value);
    }
    return "ProtocolError";
}

}  // namespace vorn::proto
