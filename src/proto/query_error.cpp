/*
 * Maps each error category and kind to its server code, name and display text through one constant
 * table, and builds QueryError values from either side: the factories look up an entry by category
 * and kind, code_to_error looks one up by server code. Text is kept only for kinds whose entry
 * carries text, so two errors of a textless kind compare equal whatever text was passed. The
 * Unknown category never touches the table, while any other category and kind pair missing from it
 * is fatal.
 */
#include "proto/query_error.hpp"

#include <array>

#include <fmt/format.h>

#include "proto/debug_text.hpp"
#include "proto/fatal.hpp"

namespace vorn::proto {

namespace {

// One table row: category and kind identify the entry, code is what the server sends, name feeds
// debug() and kind_name(), and display feeds display().
struct KindInfo {
    QueryErrorCategory category;
    std::uint8_t kind;
    std::int32_t code;
    std::string_view name;
    std::string_view display;  // prefix when the kind carries text
    bool carries_text;
};

using C = QueryErrorCategory;

// The whole table, in category order and, inside a category, in kind order.
constexpr std::array<KindInfo, 25> kKinds{{
    {C::Client, 0, 102, "QueryTooLong", "Query too long", false},
    {C::Client, 1, 100, "SessionEnded", "Session ended (gracefully or not)", false},
    {C::Client, 2, 101, "RequestAborted", "Request aborted", false},
    {C::Compile, 0, 1000, "PlannerError", "Planner error: ", true},
    {C::Compile, 1, 1001, "UnknownUser", "Unknown user", false},
    {C::Runtime, 0, 1, "Canceled", "Canceled", false},
    {C::Runtime, 1, 3000, "InvalidArgs", "", true},
    {C::Runtime, 2, 3001, "ResultOutOfRange", "", true},
    {C::Runtime, 3, 2000, "InvalidGuid", "GUID not valid or already in use", false},
    {C::Runtime, 4, 2001, "MemQuotaExceeded", "Memory quota exceeded", false},
    {C::Runtime, 5, 2002, "MemTempExceeded", "Temporary buffer overflow", false},
    {C::External, 0, 2100, "OrloConnectionFailed", "ORLO server connection failed", false},
    {C::External, 1, 2101, "OrloQueryLinkingFailed",
     "Query function in ORLO has not been linked correctly", false},
    {C::External, 2, 2102, "OrloNoDatabase", "No ORLO database present", false},
    {C::External, 3, 2103, "OrloUnknownTable", "Unknown ORLO table: ", true},
    {C::External, 4, 2200, "MyExecuteFailed", "MySQL execute error: ", true},
    {C::External, 5, 2201, "MyFetchFailed", "MySQL fetch error: ", true},
    {C::External, 6, 2210, "PgExecuteFailed", "Postgres execute error: ", true},
    {C::External, 7, 2211, "PgFetchFailed", "Postgres fetch error: ", true},
    {C::External, 8, 2220, "SqliteExecuteFailed", "Sqlite execute error: ", true},
    {C::External, 9, 2221, "SqliteFetchFailed", "Sqlite fetch error: ", true},
    {C::External, 10, 2230, "OdbcExecuteFailed", "ODBC execute error: ", true},
    {C::External, 11, 2231, "OdbcFetchFailed", "ODBC fetch error: ", true},
    {C::External, 12, 2300, "MapExecError", "Map query execute error: ", true},
    {C::Internal, 0, 2, "InternalError", "Internal error during query procesing: ", true},
}};

// Linear scan over the 25 entries; a pair with no entry, such as Internal kind 1, gives nullptr.
const KindInfo* find_kind(QueryErrorCategory category, std::uint8_t kind) {
    for (const KindInfo& info : kKinds) {
        if (info.category == category && info.kind == kind) {
            return &info;
        }
    }
    return nullptr;
}

// Every enumerator of each kind enum has an entry, so the fatal path is reached only for the
// Unknown category or a kind value cast from outside its enum.
const KindInfo& kind_info(QueryErrorCategory category, std::uint8_t kind) {
    const KindInfo* info = find_kind(category, kind);
    if (info == nullptr) {
        fatal("unknown query error kind");
    }
    return *info;
}

}  // namespace

std::string_view category_name(QueryErrorCategory category) {
    switch (category) {
        case C::Client:
            return "Client";
        case C::Compile:
            return "Compile";
        case C::Runtime:
            return "Runtime";
        case C::External:
            return "External";
        case C::Internal:
            return "Internal";
        case C::Unknown:
            return "Unknown";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns above.
    return "Unknown";
}

// Client kinds carry no text, so the text is always empty.
QueryError QueryError::client(ClientErrorKind kind) {
    const auto& info = kind_info(C::Client, static_cast<std::uint8_t>(kind));
    return {C::Client, info.kind, info.code, {}};
}

QueryError QueryError::compile(CompileErrorKind kind, std::string text) {
    const auto& info = kind_info(C::Compile, static_cast<std::uint8_t>(kind));
    // A kind whose entry does not carry text drops the argument: compile(UnknownUser, "x") holds
    // empty text and equals compile(UnknownUser).
    return {C::Compile, info.kind, info.code, info.carries_text ? std::move(text) : std::string()};
}

QueryError QueryError::runtime(RuntimeErrorKind kind, std::string text) {
    const auto& info = kind_info(C::Runtime, static_cast<std::uint8_t>(kind));
    return {C::Runtime, info.kind, info.code, info.carries_text ? std::move(text) : std::string()};
}

QueryError QueryError::external(ExternalErrorKind kind, std::string text) {
    const auto& info = kind_info(C::External, static_cast<std::uint8_t>(kind));
    return {C::External, info.kind, info.code, info.carries_text ? std::move(text) : std::string()};
}

// Kind 0 and code 2 match the table's Internal row, so code_to_error(2, t) equals internal(t).
QueryError QueryError::internal(std::string text) {
    return {C::Internal, 0, 2, std::move(text)};
}

// Unknown keeps any code and text as given, with kind 0.
QueryError QueryError::unknown(std::int32_t code, std::string text) {
    return {C::Unknown, 0, code, std::move(text)};
}

bool QueryError::carries_text() const {
    // Unknown is tested first because kind_info would be fatal for it.
    return category_ == C::Unknown || kind_info(category_, kind_).carries_text;
}

std::string_view QueryError::kind_name() const {
    return category_ == C::Unknown ? "Unknown" : kind_info(category_, kind_).name;
}

std::string QueryError::display() const {
    // For example, code 7 with text T gives "Unknown error: 7 (T)".
    if (category_ == C::Unknown) {
        return fmt::format("Unknown error: {} ({})", code_, text_);
    }
    std::string_view prefix;
    switch (category_) {
        case C::Client:
            prefix = "Client error: ";
            break;
        case C::Compile:
            prefix = "Compilation error: ";
            break;
        case C::Runtime:
            prefix = "Runtime error: ";
            break;
        case C::External:
            prefix = "External error: ";
            break;
        // Only Internal reaches this, since Unknown returned above.
        default:
            prefix = "Internal error: ";
            break;
    }
    const auto& info = kind_info(category_, kind_);
    std::string out(prefix);
    // Traced: compile(PlannerError, "T") gives "Compilation error: " + "Planner error: " + "T";
    // runtime(InvalidArgs, "T") has an empty display, giving "Runtime error: T".
    out += info.display;
    if (info.carries_text) {
        out += text_;
    }
    return out;
}

std::string QueryError::debug() const {
    if (category_ == C::Unknown) {
        return fmt::format("Unknown({}, {})", code_, debug_quote(text_));
    }
    const auto& info = kind_info(category_, kind_);
    if (info.carries_text) {
        // For example, runtime(InvalidArgs, t) gives Runtime(InvalidArgs(...)) with t passed
        // through debug_quote.
        return fmt::format("{}({}({}))", category_name(category_), info.name, debug_quote(text_));
    }
    return fmt::format("{}({})", category_name(category_), info.name);
}

// Scans the table by code; codes in it are distinct, so at most one entry matches and the text is
// dropped for textless kinds just as in the factories.
QueryError code_to_error(std::uint32_t code, std::string text) {
    for (const KindInfo& info : kKinds) {
        if (static_cast<std::uint32_t>(info.code) == code) {
            return QueryError(info.category, info.kind, info.code,
                              info.carries_text ? std::move(text) : std::string());
        }
    }
    // No entry has code 0, so 0 lands here too; a wire value of 4294967295 converts to -1 and
    // gives Unknown(-1, text).
    return QueryError::unknown(static_cast<std::int32_t>(code), std::move(text));
}

}  // namespace vorn::proto
