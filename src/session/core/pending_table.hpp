// Requests written to the server, or about to be, and not yet answered, by
// request tag. Owned by the session machine; survives reconnects.
#pragma once

#include "proto/guid.hpp"
#include "proto/server_message.hpp"
#include "proto/tag.hpp"
#include "session/core/linear_probe_map.hpp"
#include "session/sync/oneshot.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::session {

class PendingTable {
  public:
    struct Entry {
        proto::Query query;
        OneshotSender<proto::MultiResult> reply;
    };

    // The entry stays at this address only until the next insert or remove:
    // both can move entries.
    Entry& insert(proto::Tag tag, Entry entry) {
        return entries_.insert_or_assign(tag, std::move(entry));
    }
    std::optional<Entry> remove(proto::Tag tag) { return entries_.remove(tag); }
    Entry* find(proto::Tag tag) { return entries_.find(tag); }
    const Entry* find(proto::Tag tag) const { return entries_.find(tag); }
    // Every tag, ascending. Sorted on each call: only reconnects ask.
    std::vector<proto::Tag> tags_in_order() {
        std::vector<proto::Tag> tags;
        tags.reserve(entries_.size());
        entries_.for_each([&](proto::Tag tag, Entry&) { tags.push_back(tag); });
        std::sort(tags.begin(), tags.end());
        return tags;
    }
    // Empties the table, handing every entry to `take`.
    template <class Take>
    void drain(Take take) {
        auto entries = std::move(entries_);
        entries.for_each([&](proto::Tag, Entry& entry) { take(std::move(entry)); });
    }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

  private:
    LinearProbeMap<proto::Tag, Entry> entries_;
};

}  // namespace vorn::session
