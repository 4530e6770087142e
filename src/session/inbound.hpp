// Server messages for the dispatch activity, decoded when it asks for them.
// The reader activity reads only once everything that arrived has been taken,
// so it never runs ahead of dispatch by more than the one message it decoded
// itself, and the answers that came in one read reach dispatch without a hop
// between the two activities for each.
#pragma once

#include "proto/error_report.hpp"
#include "session/connection.hpp"
#include "session/event.hpp"
#include "session/notifier.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <optional>
#include <variant>

namespace vorn::session {

class Inbound {
  public:
    // Nothing for now (the reader has been asked for bytes), a query result,
    // or the report that ends the connection.
    using Taken = std::variant<std::monostate, Receive, proto::ErrorReport>;

    // `dispatch` is woken when a result has arrived.
    Inbound(Connection& connection, Notifier& dispatch, const asio::any_io_executor& ex);

    // Dispatch: the next query result that has arrived, without waiting.
    Taken take();

    // The reader activity. Ends with the report of a failed read or a
    // malformed message, or empty when cancelled.
    asio::awaitable<std::optional<proto::ErrorReport>> run();

  private:
    // Decodes up to the next query result; every other message is dropped.
    Taken decode();

    Connection& connection_;
    Notifier& dispatch_;
    Notifier drained_;
    // The decoder has given everything it had: the reader's turn.
    bool reading_ = true;
    // The result the reader decoded after its read.
    std::optional<Receive> first_;
};

}  // namespace vorn::session
