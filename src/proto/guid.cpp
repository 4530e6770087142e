#include "proto/guid.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "proto/little_endian.hpp"
#include "proto/protocol_error.hpp"
#include "proto/siphash.hpp"

namespace vorn::proto {

std::string Guid::wire() const {
    // Written out by hand: it is on every query's way out.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    std::uint64_t rest = value;
    for (auto digit = out.rbegin(); digit != out.rend(); ++digit, rest >>= 4) {
        *digit = kDigits[rest & 0xF];
    }
    return out;
}

std::string Guid::debug() const {
    return fmt::format("Guid({})", value);
}

Guid compute_guid(std::string_view sql, u128 unix_nanos) {
    SipHasher hasher = SipHasher::sip13();
    hasher.write(std::as_bytes(std::span<const char>(sql.data(), sql.size())));
    // The separator and the time in one write, the time as two 64-bit halves:
    // shifts of the 128-bit value byte by byte cost more than the hashing.
    std::array<std::byte, 17> suffix{};
    suffix[0] = std::byte{0xFF};
    store_le(suffix.data() + 1, static_cast<std::uint64_t>(unix_nanos));
    store_le(suffix.data() + 9, static_cast<std::uint64_t>(unix_nanos >> 64));
    hasher.write(suffix);
    return Guid{hasher.finish()};
}

Result<Query> make_query(std::string sql, u128 unix_nanos) {
    if (sql.size() > MAX_QUERY_LEN) {
        return ErrorReport::make(ProtocolError::query_too_long(sql.size()));
    }
    const Guid guid = compute_guid(sql, unix_nanos);
    return Query{std::move(sql), guid};
}

Result<Query> make_query(std::string sql) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) {
        fatal("now is always larger than EPOCH");
    }
    return make_query(std::move(sql), static_cast<u128>(nanos));
}

}  // namespace vorn::proto
