#include "adbc/statement.hpp"

#include "adbc/query_error_status.hpp"
#include "adbc/result_stream.hpp"
#include "proto/guid.hpp"
#include "proto/protocol_error.hpp"

namespace vorn::adbc {

std::optional<DriverError> Statement::execute_query(ArrowArrayStream* out,
                                                    std::int64_t* rows_affected) {
    if (!sql_) return invalid_state("no query set: call AdbcStatementSetSqlQuery first");
    if (rows_affected != nullptr) *rows_affected = -1;
    auto query = proto::make_query(*sql_);
    if (!query) {
        DriverError failure =
            query_failure(proto::QueryError::client(proto::ClientErrorKind::QueryTooLong), nullptr);
        failure.message += ": " + query.error().display();
        return failure;
    }
    const proto::Guid guid = query->guid;
    session::QueryOutcome outcome = run_.run(sender_, std::move(*query));
    if (const auto* error = std::get_if<proto::QueryError>(&outcome)) {
        return query_failure(*error, &guid);
    }
    if (out == nullptr) return std::nullopt;
    return export_result_stream(std::get<session::ResultParts>(outcome), out);
}

}  // namespace vorn::adbc
