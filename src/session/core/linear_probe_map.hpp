// A hash map in one array: open addressing with linear probing, a power-of-two
// capacity and deletion by backward shift (no tombstones), so that requests
// coming and going allocate nothing once the array has grown to fit them, and
// memory follows the number of entries, not the spread of the keys.
//
// Keys are unsigned integers whose low bits are already spread (request tags
// counting up, SipHash GUIDs): the home slot is the low bits of the key as it
// is, so consecutive tags fill consecutive slots. Keys compare whole, so
// 128-bit tags that differ only in their high half are distinct keys.
//
// Requests in flight are one long run of occupied slots. Entries are kept in
// Robin Hood order (along a run, by home) so that a removal stops shifting at
// the next entry that is at home instead of scanning the whole run.
//
// Entries move when the array grows or shrinks, when an insert displaces them
// and when a removal shifts them back: a reference into the map is valid only
// until the next insert or remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace vorn::session {

template <class Key, class Value>
class LinearProbeMap {
  public:
    static constexpr std::size_t kMinCapacity = 8;
    // Never shrunk below this: so few slots cost less than growing them
    // again for every burst of requests.
    static constexpr std::size_t kKeptCapacity = 1024;

    LinearProbeMap() = default;
    LinearProbeMap(LinearProbeMap&& other) noexcept
        : slots_(std::move(other.slots_)),
          capacity_(std::exchange(other.capacity_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    LinearProbeMap& operator=(LinearProbeMap&& other) noexcept {
        slots_ = std::move(other.slots_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    Value& insert_or_assign(const Key& key, Value value) {
        if (Value* found = find(key)) {
            *found = std::move(value);
            return *found;
        }
        // At most three quarters full, so a probe always ends on an empty slot.
        if ((size_ + 1) * 4 > capacity_ * 3) {
            rehash(capacity_ == 0 ? kMinCapacity : capacity_ * 2);
        }
        ++size_;
        return slots_[place({key, std::move(value)})]->second;
    }

    std::optional<Value> remove(const Key& key) {
        std::size_t hole = index_of(key);
        if (hole == kAbsent) return std::nullopt;
        std::optional<Value> out(std::move(slots_[hole]->second));
        slots_[hole].reset();
        --size_;
        // The entries after it that are not at home move back one slot; the
        // first one at home starts a run that never passed this slot.
        for (std::size_t i = next(hole); slots_[i] && distance(i) > 0; i = next(i)) {
            slots_[hole].emplace(std::move(*slots_[i]));
            slots_[i].reset();
            hole = i;
        }
        // Shrinks after a burst, so a few requests left behind by many keep
        // a few slots.
        if (capacity_ > kKeptCapacity && size_ * 8 < capacity_) rehash(capacity_ / 2);
        return out;
    }

    const Value* find(const Key& key) const {
        const std::size_t i = index_of(key);
        return i == kAbsent ? nullptr : &slots_[i]->second;
    }
    Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

    // Every entry, in no particular order; `visit` must not insert or remove.
    template <class Visit>
    void for_each(Visit&& visit) {
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (slots_[i]) visit(std::as_const(slots_[i]->first), slots_[i]->second);
        }
    }

    // Drops every entry and gives the array back.
    void clear() {
        slots_.reset();
        capacity_ = 0;
        size_ = 0;
    }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

  private:
    using Slot = std::optional<std::pair<Key, Value>>;
    static constexpr std::size_t kAbsent = ~std::size_t{0};

    std::size_t home(const Key& key) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(key)) & (capacity_ - 1);
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (capacity_ - 1); }
    // How far the entry in slot `i` sits past its home.
    std::size_t distance(std::size_t i) const {
        return (i - home(slots_[i]->first)) & (capacity_ - 1);
    }

    // Entries along a probe sit in the order of their homes (Robin Hood
    // order), so a probe can stop at the first entry nearer its home than
    // the key would be.
    std::size_t index_of(const Key& key) const {
        if (size_ == 0) return kAbsent;
        std::size_t i = home(key);
        for (std::size_t d = 0; slots_[i] && distance(i) >= d; i = next(i), ++d) {
            if (slots_[i]->first == key) return i;
        }
        return kAbsent;
    }
    // Puts a new entry where the Robin Hood order wants it, moving the rest
    // of the run on by one; returns its slot.
    std::size_t place(std::pair<Key, Value> entry) {
        std::size_t placed = kAbsent;
        std::size_t i = home(entry.first);
        for (std::size_t d = 0; slots_[i]; i = next(i), ++d) {
            const std::size_t resident = distance(i);
            if (resident >= d) continue;
            std::swap(entry, *slots_[i]);
            if (placed == kAbsent) placed = i;
            d = resident;
        }
        slots_[i].emplace(std::move(entry));
        return placed == kAbsent ? i : placed;
    }

    void rehash(std::size_t capacity) {
        auto old = std::exchange(slots_, std::make_unique<Slot[]>(capacity));
        const std::size_t old_capacity = std::exchange(capacity_, capacity);
        for (std::size_t j = 0; j < old_capacity; ++j) {
            if (old[j]) place(std::move(*old[j]));
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;  // zero or a power of two
    std::size_t size_ = 0;
};

}  // namespace vorn::session
