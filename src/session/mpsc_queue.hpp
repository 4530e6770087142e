// A bounded multi-producer, single-consumer queue. Senders are counted: the
// receiver sees the end only once every sender is gone AND the queue is
// drained, so nothing queued before the last sender left is lost.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vorn::session {

enum class SendResult : std::uint8_t { Sent, Full, Closed };

namespace detail {

template <class T>
struct MpscState {
    explicit MpscState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable room;
    std::deque<T> items;
    const std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::vector<std::function<void()>> room_callbacks;
    // Tells the receiver that an item arrived or the last sender left. Set
    // before the first sender exists, so it is read without the lock.
    std::function<void()> wake_receiver;
};

}  // namespace detail

template <class T>
class MpscSender {
  public:
    MpscSender() = default;
    explicit MpscSender(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    MpscSender(const MpscSender& other) : MpscSender(other.state_) {}
    MpscSender(MpscSender&& other) noexcept : state_(std::move(other.state_)) {}
    MpscSender& operator=(const MpscSender& other) {
        if (this != &other) *this = MpscSender(other);
        return *this;
    }
    MpscSender& operator=(MpscSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~MpscSender() { release(); }

    // Non-blocking; on Full or Closed the item stays with the caller.
    SendResult try_send(T& item) {
        if (!state_) return SendResult::Closed;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return SendResult::Closed;
            if (state_->items.size() >= state_->capacity) return SendResult::Full;
            state_->items.push_back(std::move(item));
        }
        wake();
        return SendResult::Sent;
    }

    // Waits for room on a condition variable. False only if the receiver is gone.
    bool send_blocking(T item) {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            state_->room.wait(lock, [&] {
                return !state_->receiver_alive || state_->items.size() < state_->capacity;
            });
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
        }
        wake();
        return true;
    }

    // One-time callback, run when room may be available (normally on the
    // receiver's thread after it took an item), or at once if there is room
    // already or the receiver is gone.
    void on_room(std::function<void()> callback) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_alive && state_->items.size() >= state_->capacity) {
                state_->room_callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

  private:
    void wake() {
        if (state_->wake_receiver) state_->wake_receiver();
    }

    void release() {
        auto state = std::move(state_);
        if (!state) return;
        bool last = false;
        {
            std::lock_guard lock(state->mutex);
            last = --state->senders == 0;
        }
        if (last && state->wake_receiver) state->wake_receiver();
    }

    std::shared_ptr<detail::MpscState<T>> state_;
};

template <class T>
class MpscReceiver {
  public:
    enum class Status : std::uint8_t { Item, Empty, Ended };

    MpscReceiver() = default;
    explicit MpscReceiver(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}
    MpscReceiver(MpscReceiver&&) noexcept = default;
    MpscReceiver& operator=(MpscReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    MpscReceiver(const MpscReceiver&) = delete;
    MpscReceiver& operator=(const MpscReceiver&) = delete;
    ~MpscReceiver() { release(); }

    // Takes the oldest item if there is one; Ended once every sender is gone
    // and nothing is left.
    Status try_recv(std::optional<T>& out) {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) {
                return state_->senders == 0 ? Status::Ended : Status::Empty;
            }
            out.emplace(std::move(state_->items.front()));
            state_->items.pop_front();
            callbacks.swap(state_->room_callbacks);
        }
        state_->room.notify_one();
        for (auto& callback : callbacks) callback();
        return Status::Item;
    }

    bool ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.empty() && state_->senders == 0;
    }

  private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::deque<T> dropped;
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            dropped.swap(state->items);
            callbacks.swap(state->room_callbacks);
        }
        state->room.notify_all();
        for (auto& callback : callbacks) callback();
    }

    std::shared_ptr<detail::MpscState<T>> state_;
};

// Creates a queue; wake_receiver is called (from any thread, without a lock
// held) whenever an item arrives or the last sender leaves.
template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> make_mpsc(std::size_t capacity,
                                                    std::function<void()> wake_receiver) {
    auto state = std::make_shared<detail::MpscState<T>>(capacity);
    state->wake_receiver = std::move(wake_receiver);
    MpscSender<T> sender(state);
    return {std::move(sender), MpscReceiver<T>(std::move(state))};
}

}  // namespace vorn::session
