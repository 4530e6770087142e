// AdbcStatement: a query text run on the connection's session. Execution
// blocks its caller; cancel() may come from any thread meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adbc/cancellable_run.hpp"
#include "adbc/driver_error.hpp"
#include "session/net/command_sender.hpp"

namespace vorn::adbc {

class Statement {
  public:
    explicit Statement(session::CommandSender sender) : sender_(std::move(sender)) {}

    void set_sql_query(std::string sql) { sql_ = std::move(sql); }
    // The result as a stream into `out`, or run and discarded when `out` is
    // null. A failed part fails the whole call: no partial stream.
    std::optional<DriverError> execute_query(ArrowArrayStream* out, std::int64_t* rows_affected);
    void cancel() { run_.cancel(); }

  private:
    session::CommandSender sender_;
    std::optional<std::string> sql_;
    CancellableRun run_;
};

}  // namespace vorn::adbc
