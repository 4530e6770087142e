// One connection attempt to one host: TCP connect, then the authentication
// handshake (core/handshake.hpp) carried out on the connection. It ends with
// a connection or an Ending; only a CredentialsRefused ending is fatal.
#pragma once

#include "proto/result.hpp"
#include "session/core/ending.hpp"
#include "session/core/session_config.hpp"
#include "session/net/connection.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorn::session {

// "host:port" split at the last colon, brackets removed from the host.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address);
// An IPv4 address or a bracketed IPv6 address with a port, used without lookup.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view address);

using AttemptOutcome = std::variant<std::unique_ptr<Connection>, Ending>;

// Honours cancellation at every wait, name lookup included (the lookup itself
// runs on the resolver's own thread and is abandoned).
asio::awaitable<AttemptOutcome> connect_attempt(const std::string& host, const BasicAuth& auth,
                                                Duration idle_timeout);

}  // namespace vorn::session
