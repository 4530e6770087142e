// The SessionConfig settings a connection string or an option may set, by
// the names of vorn_driver's DSN options (python/vorn_driver/_dsn.py), each
// with how its text becomes its value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/core/session_config.hpp"

namespace vorn::adbc {

enum class SettingCheck { Applied, UnknownName, BadValue };

struct SettingResult {
    SettingCheck check = SettingCheck::Applied;
    std::string reason;  // why a value was refused
};

// Applies `name`=`text` to `config`, or says why not (the config is then
// unchanged).
SettingResult apply_setting(session::SessionConfig& config, std::string_view name,
                            std::string_view text);

}  // namespace vorn::adbc
