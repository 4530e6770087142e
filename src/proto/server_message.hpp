// The messages the server sends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/query_error.hpp"
#include "proto/result_part.hpp"
#include "proto/tag.hpp"

namespace vorn::proto {

// One part of a query's answer: rows, or the server's error for that part.
using PartOutcome = std::variant<std::shared_ptr<const ResultPart>, QueryError>;

struct MultiResult {
    std::vector<PartOutcome> parts;

    // MultiResult([Ok(Rows { ... }), Err(Runtime(Canceled))])
    std::string debug() const;
};

struct ServerMessage {
    struct Error {};
    struct AuthChallenge {};
    struct AuthSuccess {};
    struct QueryResult {
        MultiResult result;
    };
    struct CancelResult {
        bool canceled = false;
    };
    struct Pong {};

    std::variant<Error, AuthChallenge, AuthSuccess, QueryResult, CancelResult, Pong> value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&value);
    }

    // Error, AuthChallenge, CancelResult(true), QueryResult(MultiResult([...])), ...
    std::string debug() const;
};

// The wire name of a server message: "error", "auth_challenge", ...
std::string_view wire_name(const ServerMessage& message);

struct TaggedServerMessage {
    Tag tag = 0;
    ServerMessage message;
};

}  // namespace vorn::proto
