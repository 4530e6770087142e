#include "adbc/query_error_status.hpp"

#include <string>

namespace vorn::adbc {
namespace {

using C = proto::QueryErrorCategory;

struct Row {
    C category;
    std::string_view kind;  // empty: every other kind of the category
    KindStatus mapped;
};

// The Python driver manager raises DataError for INVALID_DATA,
// OperationalError for IO, CANCELLED, TIMEOUT and UNKNOWN, InternalError for
// INTERNAL and ProgrammingError for INVALID_ARGUMENT; the comment names the
// class vorn_driver raises. No status gives the bare DatabaseError of the
// Unknown category.
constexpr Row kTable[] = {
    {C::Client, "QueryTooLong", {ADBC_STATUS_INVALID_ARGUMENT, "54000"}},  // ProgrammingError
    {C::Client, "", {ADBC_STATUS_IO, "08006"}},  // OperationalError: SessionEnded, RequestAborted
    {C::Compile, "", {ADBC_STATUS_INVALID_ARGUMENT, "42000"}},              // ProgrammingError
    {C::Runtime, "Canceled", {ADBC_STATUS_CANCELLED, "57014"}},             // OperationalError
    {C::Runtime, "InvalidArgs", {ADBC_STATUS_INVALID_DATA, "22023"}},       // DataError
    {C::Runtime, "ResultOutOfRange", {ADBC_STATUS_INVALID_DATA, "22003"}},  // DataError
    {C::Runtime, "InvalidGuid", {ADBC_STATUS_UNKNOWN, "HY000"}},            // OperationalError
    {C::Runtime, "", {ADBC_STATUS_UNKNOWN, "53200"}},  // OperationalError: memory quotas
    {C::External, "OrloConnectionFailed", {ADBC_STATUS_IO, "08001"}},  // OperationalError
    {C::External, "", {ADBC_STATUS_IO, "HV000"}},                      // OperationalError
    {C::Internal, "", {ADBC_STATUS_INTERNAL, "XX000"}},                // InternalError
    {C::Unknown, "", {ADBC_STATUS_UNKNOWN, "HY000"}},                  // DatabaseError
};

}  // namespace

KindStatus status_of(const proto::QueryError& error) {
    const std::string_view kind = error.kind_name();
    for (const Row& row : kTable) {
        if (row.category == error.category() && (row.kind.empty() || row.kind == kind)) {
            return row.mapped;
        }
    }
    return {ADBC_STATUS_UNKNOWN, "HY000"};
}

DriverError query_failure(const proto::QueryError& error, const proto::Guid* guid) {
    const KindStatus mapped = status_of(error);
    const bool unknown = error.category() == C::Unknown;
    DriverError failure{mapped.status, std::string(mapped.sqlstate), error.display(), {}};
    failure.details = {
        {"vorn.category", std::string(proto::category_name(error.category()))},
        {"vorn.kind", unknown ? std::string() : std::string(error.kind_name())},
        {"vorn.code", std::to_string(error.code())},
        {"vorn.detail", error.carries_text() ? error.text() : std::string()},
    };
    if (guid != nullptr) failure.details.push_back({"vorn.query_guid", guid->wire()});
    return failure;
}

}  // namespace vorn::adbc
