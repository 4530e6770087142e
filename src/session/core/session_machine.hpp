// The session's decisions, without I/O: it owns the pending table, the tag
// counter and the status. Inputs are events (a command, a server answer, a
// ping due, the frames written, a new connection, giving up); outputs are the
// frames to write, added to an Outbox, reply slots filled or closed, and a
// step telling the caller whether the connection goes on. The session task's
// coroutines only read, write, wait and carry these out.
#pragma once

#include "proto/result.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/core/answers.hpp"
#include "session/core/command.hpp"
#include "session/core/linear_probe_map.hpp"
#include "session/core/outbox.hpp"
#include "session/core/pending_table.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::session {

class SessionMachine {
  public:
    // What the connection does after an input in Connected.
    enum class Step : std::uint8_t { Continue, Stop };

    explicit SessionMachine(bool retry_queries_on_reconnect)
        : retry_queries_on_reconnect_(retry_queries_on_reconnect) {}

    // Connected: one command. Run and Cancel add a frame; Stop ends the
    // connection. A frame that cannot be encoded is the codec's report.
    proto::Result<Step> on_command(Command& command, Outbox& out);
    // Connected: a server message for the dispatch activity. A result answers
    // the request of its tag (added to `out`); anything else was dropped by
    // the reader.
    void on_server_message(proto::TaggedServerMessage message, Answers& out);
    proto::Result<void> on_ping_due(Outbox& out);
    // Every frame added so far is on the wire.
    void on_written();
    // A new connection is authenticated: requests carried over are re-sent
    // (into `out`) or dropped, by the reconnect rule.
    proto::Result<void> on_reconnected(Outbox& out);
    // Connecting gave up, or the connection ended with a stop: every request
    // is answered SessionEnded and the status is kept for Status commands.
    void go_idle(DriverStatus status);
    // Idle: one command; true on Restart, which starts over with tag 1.
    bool on_idle_command(Command& command);

    DriverStatus status() const { return status_; }
    const PendingTable& pending() const { return pending_; }

  private:
    proto::Tag next_tag() { return ++tag_counter_; }
    // The request of `tag` has ended: its GUID no longer names it.
    void unname(std::uint64_t guid, proto::Tag tag);

    bool retry_queries_on_reconnect_;
    DriverStatus status_ = DriverStatus::Connected;
    proto::Tag tag_counter_ = 0;
    PendingTable pending_;
    // Requests added since the last write, still Queued.
    std::vector<proto::Tag> queued_;
    // The request a Cancel names, by query GUID.
    LinearProbeMap<std::uint64_t, proto::Tag> by_guid_;
};

}  // namespace vorn::session
