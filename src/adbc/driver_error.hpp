// A failed call as the driver reports it: an ADBC status, a SQLSTATE, a
// message and, for a failed query, its details. Every entry point reports
// through report(), which fills the caller's AdbcError.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "adbc/adbc_api.hpp"

namespace vorn::adbc {

struct ErrorDetail {
    std::string key;
    std::string value;  // UTF-8 text
};

struct DriverError {
    AdbcStatusCode status = ADBC_STATUS_UNKNOWN;
    std::string sqlstate;  // five characters, or empty for none
    std::string message;
    std::vector<ErrorDetail> details;
};

// The usual shapes of an error the driver raises itself.
DriverError invalid_argument(std::string message);
DriverError not_implemented(std::string message);
DriverError invalid_state(std::string message);

// Fills `error` (when given) with `failure`, releasing what it held first,
// and returns the status. Details are kept only in an error whose
// vendor_code says it has the fields of ADBC 1.1.0.
AdbcStatusCode report(DriverError failure, AdbcError* error);

// ErrorGetDetailCount and ErrorGetDetail of the driver table, for errors that
// report() filled.
int error_detail_count(const AdbcError* error);
AdbcErrorDetail error_detail(const AdbcError* error, int index);

}  // namespace vorn::adbc
