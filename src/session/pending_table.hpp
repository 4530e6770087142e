// Requests written to the server, or about to be, and not yet answered, by
// request tag in ascending order. Owned by the session machine; survives
// reconnects.
#pragma once

#include "proto/guid.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/oneshot.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace vorn::session {

// Where a request stands. An answered request leaves the table, so Answered
// is never stored; the rules per state are in the session machine.
enum class RequestState : std::uint8_t {
    Queued,           // its frame waits in the outbox
    Written,          // its frame went out on the current connection
    CancelRequested,  // a cancel for its GUID went out after it
    Answered,
};

class PendingTable {
  public:
    struct Entry {
        proto::Query query;
        OneshotSender<proto::MultiResult> reply;
        RequestState state = RequestState::Queued;
    };
    using iterator = std::map<proto::Tag, Entry>::iterator;

    // The entry stays at a stable address until it is removed.
    Entry& insert(proto::Tag tag, Entry entry) {
        return entries_.insert_or_assign(tag, std::move(entry)).first->second;
    }
    std::optional<Entry> remove(proto::Tag tag) {
        auto it = entries_.find(tag);
        if (it == entries_.end()) return std::nullopt;
        std::optional<Entry> out(std::move(it->second));
        entries_.erase(it);
        return out;
    }
    iterator erase(iterator it) { return entries_.erase(it); }
    Entry* find(proto::Tag tag) {
        auto it = entries_.find(tag);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const Entry* find(proto::Tag tag) const {
        auto it = entries_.find(tag);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // Drops every entry: the waiting callers see their slots closed.
    void clear() { entries_.clear(); }
    // Answers every entry with the same outcome and empties the table.
    template <class MakeAnswer>
    void answer_all(MakeAnswer make) {
        auto entries = std::move(entries_);
        entries_.clear();
        for (auto& [tag, entry] : entries) entry.reply.send(make());
    }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    std::map<proto::Tag, Entry> entries_;
};

}  // namespace vorn::session
