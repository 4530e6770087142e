#include "adbc/connection.hpp"

#include <string>

#include "session/core/command.hpp"
#include "session/net/runtime.hpp"
#include "session/net/session.hpp"

namespace vorn::adbc {
namespace {

constexpr std::string_view kAutocommit = "adbc.connection.autocommit";

std::string host_list(const session::SessionConfig& config) {
    std::string out;
    for (const auto& host : config.hosts) out += (out.empty() ? "" : ",") + host;
    return out;
}

}  // namespace

namespace {

// Never blocks: with the queue full, the session still ends once the last of
// its senders (statements hold some) is gone.
void stop(session::CommandSender& sender) {
    session::Command command = session::Stop{};
    static_cast<void>(sender.try_send(command));
}

}  // namespace

Connection::~Connection() {
    if (sender_) stop(*sender_);
}

std::optional<DriverError> Connection::set_option(std::string_view key, std::string_view value) {
    if (key != kAutocommit) return not_implemented("unknown option '" + std::string(key) + "'");
    if (value == "true") return std::nullopt;
    if (value == "false") {
        return not_implemented("autocommit cannot be turned off: the server has no transactions");
    }
    return invalid_argument("invalid value '" + std::string(value) + "' for option '" +
                            std::string(key) + "': true or false");
}

std::optional<DriverError> Connection::init(const Database& database) {
    if (sender_) return invalid_state("AdbcConnectionInit called twice");
    session::runtime();
    auto started = session::start_session(database.config());
    if (!started) {
        return invalid_argument("cannot start a session: " + std::string(started.error().text));
    }
    session::CommandSender sender = std::move(started.value());
    auto [slot, reply] = session::make_oneshot<session::DriverStatus>();
    const bool sent = sender.send_blocking(session::Status{std::move(slot)});
    const auto status = sent ? reply.wait() : std::nullopt;
    if (status == session::DriverStatus::Connected) {
        sender_ = std::move(sender);
        adbc_version_ = database.adbc_version();
        return std::nullopt;
    }
    stop(sender);
    if (status == session::DriverStatus::AuthFailed) {
        return DriverError{
            ADBC_STATUS_UNAUTHENTICATED,
            "28000",
            "cannot connect: the server refused the credentials of '" + database.login() + "'",
            {}};
    }
    return DriverError{ADBC_STATUS_IO,
                       "08001",
                       "cannot connect: no host reachable of " + host_list(database.config()),
                       {}};
}

}  // namespace vorn::adbc
