// A small bounded queue between activities of one session, used on the worker
// thread only. Producers wait for room; the consumer is woken through a
// Notifier it may share with other inputs.
#pragma once

#include "session/sync/notifier.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace vorn::session {

template <class T>
class EventQueue {
  public:
    EventQueue(const asio::any_io_executor& ex, std::size_t capacity, Notifier& consumer)
        : capacity_(capacity), consumer_(consumer), room_(ex) {}

    // Waits for room, then moves the item in; false when the producer was
    // cancelled (the item is left as it was).
    asio::awaitable<bool> push(T& item) {
        while (items_.size() >= capacity_) {
            const bool woken = co_await room_.wait();
            if (!woken) co_return false;
        }
        items_.push_back(std::move(item));
        consumer_.notify();
        co_return true;
    }

    std::optional<T> try_pop() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        room_.notify();
        return out;
    }

    std::size_t size() const { return items_.size(); }

  private:
    std::size_t capacity_;
    Notifier& consumer_;
    Notifier room_;
    std::deque<T> items_;
};

}  // namespace vorn::session
