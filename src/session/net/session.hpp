// Starting a session: the configuration is checked and copied, the session
// task is spawned on the runtime, and the caller gets the command sender at
// once, without waiting for a connection.
#pragma once

#include "session/core/session_config.hpp"
#include "session/net/command_sender.hpp"

#include <string_view>
#include <variant>

namespace vorn::session {

struct StartError {
    int code;
    std::string_view text;
};

inline constexpr StartError kNoHosts{0, "No host servers were given"};
inline constexpr StartError kNoAuth{1, "No authentication method specified"};
inline constexpr StartError kBadBackoffFactor{2, "Invalid connect backoff factor"};

// Holds the sender, or the first failed check (hosts, then auth, then factor).
class StartResult {
  public:
    StartResult(CommandSender sender) : value_(std::move(sender)) {}
    StartResult(StartError error) : value_(error) {}

    bool has_value() const { return value_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    CommandSender& value() { return std::get<0>(value_); }
    const StartError& error() const { return std::get<1>(value_); }

  private:
    std::variant<CommandSender, StartError> value_;
};

StartResult start_session(const SessionConfig& config);

}  // namespace vorn::session
