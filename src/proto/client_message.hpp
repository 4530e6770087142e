// The four messages the client sends, and their encoding.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "proto/guid.hpp"
#include "proto/result.hpp"
#include "proto/tag.hpp"

namespace vorn::proto {

// The strings are referenced: they must outlive the message and every frame
// encoded from it, until the write completes.
struct ClientMessage {
    struct Auth {
        std::string_view org;
        std::string_view user;
        std::string_view pwd;
    };
    struct Query {
        std::string_view sql;
        Guid guid;
    };
    struct Cancel {
        Guid guid;
    };
    struct Ping {};

    Tag tag = 0;
    std::variant<Auth, Query, Cancel, Ping> body;

    static ClientMessage auth(Tag tag, std::string_view org, std::string_view user,
                              std::string_view pwd) {
        return {tag, Auth{org, user, pwd}};
    }
    static ClientMessage query(Tag tag, const proto::Query& q) {
        return {tag, Query{q.sql, q.guid}};
    }
    static ClientMessage cancel(Tag tag, Guid guid) { return {tag, Cancel{guid}}; }
    static ClientMessage ping(Tag tag) { return {tag, Ping{}}; }
};

inline constexpr std::string_view kAuthMethod = "vorn-builtin";

// One frame appended to `out` as bytes; SizeTooBig, with nothing appended, when a
// length does not fit 32 bits.
Result<void> encode_to(const ClientMessage& message, std::vector<std::byte>& out);

}  // namespace vorn::proto
