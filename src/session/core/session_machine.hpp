// The session's decisions, without I/O: it owns the pending table, the tag
// counter and the status. Inputs are events (a command, a server answer, a
// ping due, a new connection, giving up); outputs are the frames to write,
// added to an Outbox, the reply slots to fill or close, added to Replies
// (the task hands both over), a verdict telling the
// caller whether the connection goes on or how it ends, and the next phase.
// The session task's coroutines only read, write, wait and carry these out.
//
// A pending request is in one state as far as any decision goes: whether its
// frame is still queued, on the wire, or followed by a cancel, its answer
// ends it, a reconnect re-sends or drops it by the same rule, and going idle
// answers it SessionEnded.
#pragma once

#include "proto/result.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/core/command.hpp"
#include "session/core/ending.hpp"
#include "session/core/outbox.hpp"
#include "session/core/pending_table.hpp"
#include "session/core/replies.hpp"
#include "session/core/session_failure.hpp"

#include <cstdint>
#include <optional>

namespace vorn::session {

class SessionMachine {
  public:
    // What an input in Connected leaves: nothing, and the connection goes
    // on; or its ending: a Stop, or SendFailed with the codec's report for a
    // frame that cannot be encoded.
    using Verdict = std::optional<Ending>;
    // The session's phases. Connecting ends with a connection whose carried-
    // over requests are re-sent, or gives up; Connected ends with the
    // connection; Idle ends with a Restart or once every sender is gone.
    enum class Phase : std::uint8_t { Connecting, Connected, Idle, Finished };

    explicit SessionMachine(bool retry_queries_on_reconnect)
        : retry_queries_on_reconnect_(retry_queries_on_reconnect) {}

    // Connected: one command. Run and Cancel add a frame, Status a reply;
    // Stop ends the connection.
    Verdict on_command(Command& command, Outbox& out, Replies& replies);
    // Connected: a server message for the dispatch activity. A result answers
    // the request of its tag; anything else was dropped by the reader.
    void on_server_message(proto::TaggedServerMessage message, Replies& replies);
    Verdict on_ping_due(Outbox& out);
    // A new connection is authenticated: requests carried over are re-sent
    // (into `out`) or dropped, by the reconnect rule.
    proto::Result<void> on_reconnected(Outbox& out, Replies& replies);
    // Connecting gave up, or the connection ended with a stop: every request
    // is answered SessionEnded and the status is kept for Status commands.
    void go_idle(DriverStatus status, Replies& replies);
    // Idle: one command; true on Restart, which starts over with tag 1.
    bool on_idle_command(Command& command, Replies& replies);

    // The rules between phases. A new connection whose re-send failed is
    // dropped without a word and Connecting starts over.
    Phase on_connection_ready(bool resent) { return resent ? Phase::Connected : Phase::Connecting; }
    // Refused credentials or no host left: Idle with that status.
    Phase on_connect_gave_up(DriverStatus status, Replies& replies);
    // A stop goes Idle (Stopped); any other ending reconnects.
    Phase on_connection_ended(EndKind kind, Replies& replies);
    Phase on_idle_ended(bool restarted) { return restarted ? Phase::Connecting : Phase::Finished; }

    DriverStatus status() const { return status_; }
    const PendingTable& pending() const { return pending_; }

  private:
    proto::Tag next_tag() { return ++tag_counter_; }

    bool retry_queries_on_reconnect_;
    DriverStatus status_ = DriverStatus::Connected;
    proto::Tag tag_counter_ = 0;
    PendingTable pending_;
};

}  // namespace vorn::session
