// Server messages for the dispatch activity. The reader activity reads and
// decodes up to two query results ahead of dispatch; when they are not taken
// yet it stops, and dispatch decodes the rest of what arrived itself, waking
// the reader only once everything has been taken. So the answers that came in
// one read reach dispatch without a hop between the two activities for each,
// and a lone answer finds the reader already reading on.
#pragma once

#include "proto/error_report.hpp"
#include "session/net/connection.hpp"
#include "session/net/event.hpp"
#include "session/sync/notifier.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

namespace vorn::session {

class Inbound {
  public:
    // How many decoded results may wait for dispatch.
    static constexpr std::size_t kAhead = 2;

    // Nothing for now, a query result, or the report that ends the connection.
    using Taken = std::variant<std::monostate, Receive, proto::ErrorReport>;

    // `wake_dispatch` is rung when a result is ready.
    Inbound(Connection& connection, Notifier& wake_dispatch, const asio::any_io_executor& ex);

    // Dispatch: the next query result that has arrived, without waiting.
    Taken take();

    // The reader activity. Ends with the report of a failed read or a
    // malformed message, or empty when cancelled.
    asio::awaitable<std::optional<proto::ErrorReport>> run();

  private:
    // Decodes up to the next query result; every other message is dropped.
    Taken decode();

    Connection& connection_;
    Notifier& wake_dispatch_;
    Notifier drained_;
    std::deque<Receive> ready_;
    // The reader stopped with bytes not yet decoded: they are dispatch's to
    // decode, and the reader waits until they are all taken.
    bool undecoded_ = false;
};

}  // namespace vorn::session
