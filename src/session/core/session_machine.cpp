#include "session/core/session_machine.hpp"

#include "proto/log.hpp"
#include "proto/tag.hpp"
#include "session/core/log_target.hpp"

namespace vorn::session {

using proto::LogLevel;

namespace {

Ending unencodable(proto::ErrorReport codec_report) {
    return Ending::of(SessionFailure::send_failed(), std::move(codec_report));
}

}  // namespace

SessionMachine::Verdict SessionMachine::on_command(Command& command, Outbox& out,
                                                   Replies& replies) {
    if (auto* run = std::get_if<Run>(&command)) {
        const proto::Tag tag = next_tag();
        // The entry keeps the text for a re-send after a reconnect.
        auto& entry = pending_.insert(tag, {std::move(run->query), std::move(run->reply)});
        auto added = out.add(proto::ClientMessage::query(tag, entry.query));
        if (!added) return unencodable(std::move(added).error());
        return std::nullopt;
    }
    if (auto* cancel = std::get_if<Cancel>(&command)) {
        // Written whether the request was written yet, answered or never
        // existed: the server decides what a cancel means. The request stays
        // pending until its own answer.
        auto added = out.add(proto::ClientMessage::cancel(next_tag(), cancel->guid));
        if (!added) return unencodable(std::move(added).error());
        return std::nullopt;
    }
    if (auto* status = std::get_if<Status>(&command)) {
        replies.status(std::move(status->reply), DriverStatus::Connected);
        return std::nullopt;
    }
    if (std::holds_alternative<Stop>(command)) return Ending::of(SessionFailure::stop());
    return std::nullopt;  // Restart: only from Idle
}

void SessionMachine::on_server_message(proto::TaggedServerMessage message, Replies& replies) {
    auto* result = message.message.get_if<proto::ServerMessage::QueryResult>();
    if (result == nullptr) return;
    auto entry = pending_.remove(message.tag);
    if (!entry) {
        proto::log(LogLevel::Warn, kLogTarget, "Received response for unknown message: {}",
                   proto::tag_text(message.tag));
        return;
    }
    // A caller that has gone drops the answer.
    replies.answer(std::move(entry->reply), std::move(result->result));
}

SessionMachine::Verdict SessionMachine::on_ping_due(Outbox& out) {
    auto added = out.add(proto::ClientMessage::ping(next_tag()));
    if (!added) return unencodable(std::move(added).error());
    return std::nullopt;
}

proto::Result<void> SessionMachine::on_reconnected(Outbox& out, Replies& replies) {
    // Oldest first, as the caller sent them.
    for (const proto::Tag tag : pending_.tags_in_order()) {
        auto* found = pending_.find(tag);
        if (found == nullptr) continue;  // never: only this loop removes
        auto& entry = *found;
        // A caller that has gone is not asked for again.
        // Without retries every request carried over is dropped: its caller
        // sees the slot closed without a value.
        if (entry.reply.is_closed() || !retry_queries_on_reconnect_) {
            replies.drop(std::move(pending_.remove(tag)->reply));
            continue;
        }
        // Written or not, cancelled or not: the old connection took the
        // request (and any cancel) with it; it is sent again with its tag.
        auto added = out.add(proto::ClientMessage::query(tag, entry.query));
        if (!added) return std::move(added).error();
    }
    return {};
}

void SessionMachine::go_idle(DriverStatus status, Replies& replies) {
    status_ = status;
    // Nothing more will come from a server.
    pending_.drain([&](PendingTable::Entry entry) {
        replies.answer(std::move(entry.reply), session_ended_result());
    });
}

SessionMachine::Phase SessionMachine::on_connect_gave_up(DriverStatus status, Replies& replies) {
    go_idle(status, replies);
    return Phase::Idle;
}

SessionMachine::Phase SessionMachine::on_connection_ended(EndKind kind, Replies& replies) {
    if (kind != EndKind::Stopped) return Phase::Connecting;
    go_idle(DriverStatus::Stopped, replies);
    return Phase::Idle;
}

bool SessionMachine::on_idle_command(Command& command, Replies& replies) {
    if (auto* run = std::get_if<Run>(&command)) {
        replies.answer(std::move(run->reply), session_ended_result());
    } else if (auto* status = std::get_if<Status>(&command)) {
        replies.status(std::move(status->reply), status_);
    } else if (std::holds_alternative<Restart>(command)) {
        // Going idle emptied the table; anything still here is dropped.
        pending_.drain([&](PendingTable::Entry entry) { replies.drop(std::move(entry.reply)); });
        tag_counter_ = 0;
        return true;
    }
    // Cancel and Stop change nothing here.
    return false;
}

}  // namespace vorn::session
