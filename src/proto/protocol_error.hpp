// Errors about protocol values.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::proto {

enum class ProtocolErrorKind : std::uint8_t {
    InvalidGuid,
    QueryTooLong,
    UnknownAuth,
    UnknownTypeId
};

struct ProtocolError {
    ProtocolErrorKind kind = ProtocolErrorKind::InvalidGuid;
    // QueryTooLong: the byte length; UnknownTypeId: the type id.
    std::uint64_t value = 0;
    // UnknownAuth: the method name.
    std::string method;

    static ProtocolError invalid_guid() { return {ProtocolErrorKind::InvalidGuid, 0, {}}; }
    static ProtocolError query_too_long(std::uint64_t length) {
        return {ProtocolErrorKind::QueryTooLong, length, {}};
    }
    static ProtocolError unknown_auth(std::string method_name) {
        return {ProtocolErrorKind::UnknownAuth, 0, std::move(method_name)};
    }
    static ProtocolError unknown_type_id(std::uint32_t id) {
        return {ProtocolErrorKind::UnknownTypeId, id, {}};
    }

    // "invalid query GUID", "SQL query too long: N", "unknown auth method: name",
    // "unknown type id: N"
    std::string display() const;
    // InvalidGuid, QueryTooLong(N), UnknownAuth("name"), UnknownTypeId(N)
    std::string debug() const;

    friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

}  // namespace vorn::proto
