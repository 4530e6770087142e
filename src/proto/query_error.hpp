// What the server reports for a failed result part: a category, a kind inside
// it and, for some kinds, the server's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::proto {

enum class QueryErrorCategory : std::uint8_t {
    Client,
    Compile,
    Runtime,
    External,
    Internal,
    Unknown
};

enum class ClientErrorKind : std::uint8_t { QueryTooLong, SessionEnded, RequestAborted };
enum class CompileErrorKind : std::uint8_t { PlannerError, UnknownUser };
enum class RuntimeErrorKind : std::uint8_t {
    Canceled,
    InvalidArgs,
    ResultOutOfRange,
    InvalidGuid,
    MemQuotaExceeded,
    MemTempExceeded,
};
enum class ExternalErrorKind : std::uint8_t {
    OrloConnectionFailed,
    OrloQueryLinkingFailed,
    OrloNoDatabase,
    OrloUnknownTable,
    MyExecuteFailed,
    MyFetchFailed,
    PgExecuteFailed,
    PgFetchFailed,
    SqliteExecuteFailed,
    SqliteFetchFailed,
    OdbcExecuteFailed,
    OdbcFetchFailed,
    MapExecError,
};
enum class InternalErrorKind : std::uint8_t { InternalError };

class QueryError {
  public:
    static QueryError client(ClientErrorKind kind);
    static QueryError compile(CompileErrorKind kind, std::string text = {});
    static QueryError runtime(RuntimeErrorKind kind, std::string text = {});
    static QueryError external(ExternalErrorKind kind, std::string text = {});
    static QueryError internal(std::string text);
    static QueryError unknown(std::int32_t code, std::string text);

    QueryErrorCategory category() const { return category_; }
    // The kind's number inside its category (0 for Unknown).
    std::uint8_t kind_index() const { return kind_; }
    // The server code: the table's code for known kinds, the signed
    // reinterpretation of the wire value for Unknown.
    std::int32_t code() const { return code_; }
    // The server's text for kinds that carry one (and for Unknown), else empty.
    const std::string& text() const { return text_; }
    bool carries_text() const;
    // The kind's name: SessionEnded, PlannerError, ... ("Unknown" for Unknown).
    std::string_view kind_name() const;

    // "Client error: Session ended (gracefully or not)", ...
    std::string display() const;
    // Client(SessionEnded), Compile(PlannerError("T")), Unknown(-1, "T"), ...
    std::string debug() const;

    friend bool operator==(const QueryError&, const QueryError&) = default;

  private:
    friend QueryError code_to_error(std::uint32_t code, std::string text);
    QueryError(QueryErrorCategory category, std::uint8_t kind, std::int32_t code, std::string text)
        : category_(category), kind_(kind), code_(code), text_(std::move(text)) {}

    QueryErrorCategory category_;
    std::uint8_t kind_;
    std::int32_t code_;
    std::string text_;
};

std::string_view category_name(QueryErrorCategory category);

// The error for a server code (never 0, which marks success); kinds without a
// text drop it, unlisted codes give Unknown.
QueryError code_to_error(std::uint32_t code, std::string text);

}  // namespace vorn::proto
