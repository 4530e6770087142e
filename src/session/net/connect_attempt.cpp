// GCC 12 reports a false null dereference inside Asio's reactor once the
// connect and lookup operations are inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "session/net/connect_attempt.hpp"

#include "session/core/handshake.hpp"
#include "session/core/session_failure.hpp"
#include "session/sync/as_tuple_token.hpp"
#include "session/sync/notifier.hpp"

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>

namespace vorn::session {

namespace {

using asio::ip::tcp;

// Wraps a text as an I/O error report, so every failure below has the one form that
// connect_attempt attaches to a connect_failed ending.
proto::ErrorReport io_failure(std::string text) {
    return proto::ErrorReport::from_io(proto::IoError::other(std::move(text)));
}

// The lookup runs detached so that a cancelled attempt need not wait for it.
struct Lookup {
    // The resolver and the notifier both run on the coroutine's executor. The completion handler
    // holds this object through a shared_ptr, so it outlives an endpoints_for that returned on
    // cancellation.
    explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), done(ex) {}
    tcp::resolver resolver;
    Notifier done;
    // Set by the handler before it notifies; the wait loop checks it again after each wake-up.
    bool finished = false;
    std::error_code error;
    tcp::resolver::results_type results;
};

// The resolver reads the name as a C string, which ends at a NUL byte: a name
// holding one would be looked up as its part before the NUL. It names no host.
bool names_no_host(std::string_view address) {
    return address.find('\0') != std::string_view::npos;
}

asio::awaitable<proto::Result<std::vector<tcp::endpoint>>> endpoints_for(const std::string& host) {
    if (names_no_host(host)) {
        // Checked first, so neither the address parser nor the resolver ever sees a name that a
        // NUL byte cut short.
        co_return io_failure(asio::error::make_error_code(asio::error::host_not_found).message());
    }
    if (auto endpoint = parse_socket_address(host)) {
        co_return std::vector<tcp::endpoint>{*endpoint};
    }
    auto parts = split_host_port(host);
    // Only an address with no colon at all ends up here.
    if (!parts) co_return io_failure("invalid socket address");
    const auto ex = co_await asio::this_coro::executor;
    auto lookup = std::make_shared<Lookup>(ex);
    lookup->resolver.async_resolve(parts->first, parts->second,
                                   [lookup](std::error_code ec, tcp::resolver::results_type r) {
                                       lookup->error = ec;
                                       lookup->results = std::move(r);
                                       lookup->finished = true;
                                       lookup->done.notify();
                                   });
    while (!lookup->finished) {
        const bool woken = co_await lookup->done.wait();
        // A false wait counts as cancellation: the lookup is cancelled and not waited for. Its
        // handler still runs later, against the Lookup it keeps alive.
        if (!woken) {
            lookup->resolver.cancel();
            co_return io_failure("name lookup cancelled");
        }
    }
    if (lookup->error) co_return io_failure(lookup->error.message());
    std::vector<tcp::endpoint> out;
    // The endpoints keep the resolver's order, and async_connect tries them in that order.
    for (const auto& entry : lookup->results) out.push_back(entry.endpoint());
    co_return out;
}

}  // namespace

// Splits at the last colon and strips brackets only when both are present. So "[::1]:80" gives
// "::1" and "80", "::1" gives ":" and "1", and "host:" gives an empty port. The port is not
// checked here.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

// The port must be only decimal digits and fit in 16 bits: "65536" overflows, "80x" leaves text
// unread, and an empty port is refused.
std::optional<tcp::endpoint> parse_socket_address(std::string_view address) {
    const auto colon = address.rfind(':');
    // The address parsers read C strings, as the resolver does.
    if (colon == std::string_view::npos || names_no_host(address)) return std::nullopt;
    const auto host = address.substr(0, colon);
    const auto port_text = address.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) {
        return std::nullopt;
    }
    std::error_code parse_error;
    // A bracketed host is parsed only as IPv6, and any other host only as IPv4. So "::1:80" fails
    // here and falls through to the lookup as host "::1", port "80".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto v6 =
            asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), parse_error);
        if (parse_error) return std::nullopt;
        return tcp::endpoint(v6, port);
    }
    const auto v4 = asio::ip::make_address_v4(std::string(host), parse_error);
    if (parse_error) return std::nullopt;
    return tcp::endpoint(v4, port);
}

// Resolves the host, connects to the first endpoint that accepts, then drives the Handshake: each
// action it returns either ends the attempt, hands over the authenticated connection, asks for a
// write, or otherwise waits for the next message, whose outcome goes back through on_written,
// on_message or on_lost.
asio::awaitable<AttemptOutcome> connect_attempt(const std::string& host, const BasicAuth& auth,
                                                Duration idle_timeout) {
    auto endpoints = co_await endpoints_for(host);
    if (!endpoints) {
        co_return Ending::of(SessionFailure::connect_failed(), std::move(endpoints).error());
    }
    // A lookup can succeed and still yield no address; that is a failure too.
    if (endpoints->empty()) {
        co_return Ending::of(SessionFailure::connect_failed(),
                             io_failure("could not resolve to any address"));
    }

    const auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    auto [ec, endpoint] = co_await asio::async_connect(socket, *endpoints, kAsTuple);
    static_cast<void>(endpoint);
    if (ec) co_return Ending::of(SessionFailure::connect_failed(), io_failure(ec.message()));

    // Allocated on the heap so that it can be handed out as the successful outcome once the
    // handshake authenticates.
    auto connection = std::make_unique<Connection>(std::move(socket), idle_timeout);
    Handshake handshake(auth);
    auto action = handshake.start();
    for (;;) {
        if (auto* ending = std::get_if<Ending>(&action)) co_return std::move(*ending);
        if (std::holds_alternative<Handshake::Authenticated>(action)) {
            co_return std::move(connection);
        }
        if (auto* write = std::get_if<Handshake::Write>(&action)) {
            auto sent = co_await connection->write(write->message);
            if (sent) {
                action = handshake.on_written();
            } else {
                action = handshake.on_lost(std::move(sent).error());
            }
            continue;
        }
        auto message = co_await connection->read_message();
        if (message) {
            action = handshake.on_message(*message);
        } else {
            action = handshake.on_lost(std::move(message).error());
        }
    }
}

}  // namespace vorn::session
