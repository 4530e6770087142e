// The ADBC status and SQLSTATE of every error kind a query can fail with, in
// one table beside vorn_driver's (python/vorn_driver/_errors.py): each status
// makes the Python driver manager raise the class vorn_driver raises.
#pragma once

#include <string_view>

#include "adbc/driver_error.hpp"
#include "proto/guid.hpp"
#include "proto/query_error.hpp"

namespace vorn::adbc {

struct KindStatus {
    AdbcStatusCode status;
    std::string_view sqlstate;
};

KindStatus status_of(const proto::QueryError& error);

// The error of a failed query: its status and SQLSTATE from the table, its
// display text as the message, and the details vorn.category, vorn.kind,
// vorn.code, vorn.detail and vorn.query_guid (left out when the query never
// got one).
DriverError query_failure(const proto::QueryError& error, const proto::Guid* guid);

}  // namespace vorn::adbc
