#include "proto/server_message.hpp"

#include <fmt/format.h>

namespace vorn::proto {

std::string MultiResult::debug() const {
    std::string out = "MultiResult([";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        if (const auto* rows = std::get_if<std::shared_ptr<const ResultPart>>(&parts[i])) {
            out += "Ok(" + (*rows)->debug() + ")";
        } else {
            out += "Err(" + std::get<QueryError>(parts[i]).debug() + ")";
        }
    }
    out += "])";
    return out;
}

std::string ServerMessage::debug() const {
    struct Visitor {
        std::string operator()(const Error&) const { return "Error"; }
        std::string operator()(const AuthChallenge&) const { return "AuthChallenge"; }
        std::string operator()(const AuthSuccess&) const { return "AuthSuccess"; }
        std::string operator()(const QueryResult& r) const {
            return "QueryResult(" + r.result.debug() + ")";
        }
        std::string operator()(const CancelResult& r) const {
            return r.canceled ? "CancelResult(true)" : "CancelResult(false)";
        }
        std::string operator()(const Pong&) const { return "Pong"; }
    };
    return std::visit(Visitor{}, value);
}

std::string_view wire_name(const ServerMessage& message) {
    struct Visitor {
        std::string_view operator()(const ServerMessage::Error&) const { return "error"; }
        std::string_view operator()(const ServerMessage::AuthChallenge&) const {
            return "auth_challenge";
        }
        std::string_view operator()(const ServerMessage::AuthSuccess&) const {
            return "auth_success";
        }
        std::string_view operator()(const ServerMessage::QueryResult&) const { return "result"; }
        std::string_view operator()(const ServerMessage::CancelResult&) const { return "result"; }
        std::string_view operator()(const ServerMessage::Pong&) const { return "pong"; }
    };
    return std::visit(Visitor{}, message.value);
}

}  // namespace vorn::proto
