// AdbcConnection: one session, started by init() and waited for as
// vorn_driver.connect() waits; released, it stops the session. Statements
// hold senders of their own, so they may outlive it.
#pragma once

#include <optional>
#include <string_view>

#include "adbc/database.hpp"
#include "adbc/driver_error.hpp"
#include "session/net/command_sender.hpp"

namespace vorn::adbc {

class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // adbc.connection.autocommit: "true" only, there are no transactions.
    std::optional<DriverError> set_option(std::string_view key, std::string_view value);
    // IO (08001) when no host is reachable, UNAUTHENTICATED (28000) when the
    // credentials are refused.
    std::optional<DriverError> init(const Database& database);

    bool initialized() const { return sender_.has_value(); }
    int adbc_version() const { return adbc_version_; }
    // A sender of the connection's session, for a new statement.
    session::CommandSender sender() const { return *sender_; }

  private:
    std::optional<session::CommandSender> sender_;
    int adbc_version_ = 0;
};

}  // namespace vorn::adbc
