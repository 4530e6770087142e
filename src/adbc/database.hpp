// AdbcDatabase: the connection options, checked as they are set, and the
// SessionConfig every connection of the database starts its session with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adbc/driver_error.hpp"
#include "adbc/vorn_uri.hpp"
#include "session/core/session_config.hpp"

namespace vorn::adbc {

class Database {
  public:
    // 1000000 or 1001000: the ADBC version the driver was loaded as.
    explicit Database(int adbc_version) : adbc_version_(adbc_version) {}

    int adbc_version() const { return adbc_version_; }

    // uri, username, password, vorn.org and vorn.<setting>. An option set
    // explicitly wins over the same setting in the uri, whatever the order.
    std::optional<DriverError> set_option(std::string_view key, std::string_view value);
    std::optional<DriverError> init();
    bool initialized() const { return initialized_; }
    // Valid once init() succeeded.
    const session::SessionConfig& config() const { return config_; }
    // "ORG:USER", for messages.
    std::string login() const;

  private:
    int adbc_version_;
    bool initialized_ = false;
    std::optional<VornUri> uri_;
    std::map<std::string, std::string, std::less<>> settings_;  // by setting name
    std::optional<std::string> org_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    session::SessionConfig config_;
};

}  // namespace vorn::adbc
