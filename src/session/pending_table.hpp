// Queries written to the server and not yet answered, by request tag in
// ascending order. Owned by the session task; survives reconnects.
#pragma once

#include "proto/guid.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/oneshot.hpp"

#include <map>
#include <optional>

namespace vorn::session {

class PendingTable {
  public:
    struct Entry {
        proto::Query query;
        OneshotSender<proto::MultiResult> reply;
    };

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
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

  private:
    std::map<proto::Tag, Entry> entries_;
};

}  // namespace vorn::session
