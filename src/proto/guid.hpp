// Query GUIDs: a client-made 64-bit name for every query, and the Query
// record whose creation enforces the text limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/result.hpp"
#include "proto/tag.hpp"

namespace vorn::proto {

struct Guid {
    std::uint64_t value = 0;

    // Exactly 16 lowercase hex digits, zero-padded: 255 is 00000000000000ff.
    std::string wire() const;
    // Guid(N), N in decimal.
    std::string debug() const;

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

inline constexpr std::size_t MAX_QUERY_LEN = 1048576;

struct Query {
    std::string sql;
    Guid guid;
};

// SipHash-1-3 (key 0) over the text, one byte FF and the nanoseconds since the
// Unix epoch as 16 little-endian bytes.
Guid compute_guid(std::string_view sql, u128 unix_nanos);

// Creates a query at the current wall-clock time. A text over 1048576 bytes is
// the ProtocolError QueryTooLong.
Result<Query> make_query(std::string sql);
// The same with an explicit time, for tests.
Result<Query> make_query(std::string sql, u128 unix_nanos);

}  // namespace vorn::proto
