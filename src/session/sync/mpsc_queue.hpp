// A bounded multi-producer, single-consumer queue. Senders are counted: the
// receiver sees the end only once every sender is gone AND the queue is
// drained, so nothing queued before the last sender left is lost.
//
// Senders that find the queue full wait in one line, first come first served,
// whether they block a thread or wait as a callback: once the receiver has
// taken half the queue, the freed slots go to the head of the line, whose
// items the receiver moves in itself. So one freed slot wakes one waiter, a
// waiter that leaves the line before its turn takes no slot with it, and a
// sender that keeps sending is woken once per half queue, not once per item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vorn::session {

// Full also means "waiting in line" for a sender that holds a place.
enum class SendResult : std::uint8_t { Sent, Full, Closed };

namespace detail {

// One sender waiting for room with its item.
template <class T>
struct LineWaiter {
    std::optional<T> item;
    SendResult outcome = SendResult::Full;
    std::function<void()> wake;
    std::condition_variable blocked;  // a thread waiting in send_blocking
    typename std::list<std::shared_ptr<LineWaiter>>::iterator position;
};

template <class T>
struct MpscState {
    using Waiter = LineWaiter<T>;

    explicit MpscState(std::size_t cap) : capacity(cap) {}

    // Under the lock: hands every free slot to the head of the line. The
    // waiters served are returned to be woken once the lock is released.
    void serve_line(std::vector<std::shared_ptr<Waiter>>& served) {
        while (!line.empty() && items.size() < capacity) {
            auto waiter = std::move(line.front());
            line.pop_front();
            items.push_back(std::move(*waiter->item));
            waiter->item.reset();
            waiter->outcome = SendResult::Sent;
            served.push_back(std::move(waiter));
        }
    }

    // Under the lock: the receiver is gone, every waiter is told so. Their
    // items go to `dropped`, to be destroyed after the lock: an item that
    // holds a reply slot closes it even while its place is kept.
    void close_line(std::vector<std::shared_ptr<Waiter>>& served, std::deque<T>& dropped) {
        for (auto& waiter : line) {
            waiter->outcome = SendResult::Closed;
            if (waiter->item) {
                dropped.push_back(std::move(*waiter->item));
                waiter->item.reset();
            }
            served.push_back(std::move(waiter));
        }
        line.clear();
    }

    // Without the lock.
    static void wake(std::vector<std::shared_ptr<Waiter>>& served,
                     std::unique_lock<std::mutex>& lock) {
        std::vector<std::function<void()>> callbacks;
        for (auto& waiter : served) {
            if (waiter->wake) callbacks.push_back(std::move(waiter->wake));
        }
        lock.unlock();
        for (auto& waiter : served) waiter->blocked.notify_one();
        for (auto& callback : callbacks) callback();
    }

    std::mutex mutex;
    std::deque<T> items;
    // Non-empty only while items is more than half full; while it is, newcomers
    // join it rather than take a free slot.
    std::list<std::shared_ptr<Waiter>> line;
    const std::size_t capacity;
    // Counted without the lock: copying or dropping a sender never waits for
    // the receiver. The receiver reads it under the lock after finding the
    // queue empty, and a sender's last item went in under that lock before
    // its count went down, so an end seen there follows every item sent.
    std::atomic<std::size_t> senders{0};
    bool receiver_alive = true;
    // The receiver found the queue empty and may be asleep: the next item
    // wakes it. Items that follow before it looks again need no wake-up.
    bool receiver_idle = true;
    // Tells the receiver that an item arrived or the last sender left. Set
    // before the first sender exists, so it is read without the lock.
    std::function<void()> wake_receiver;
};

}  // namespace detail

template <class T>
class MpscSender;

// A sender's place in the line of waiters for room, holding its item until
// the receiver moves it in. Dropping it before its turn leaves the line, and
// the item is never sent.
template <class T>
class PlaceInLine {
  public:
    PlaceInLine() = default;
    PlaceInLine(PlaceInLine&&) noexcept = default;
    PlaceInLine& operator=(PlaceInLine&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
            waiter_ = std::move(other.waiter_);
        }
        return *this;
    }
    PlaceInLine(const PlaceInLine&) = delete;
    PlaceInLine& operator=(const PlaceInLine&) = delete;
    ~PlaceInLine() { leave(); }

    // Full while still waiting, with `wake` replacing the callback to run
    // once the item is taken in (Sent) or the receiver is gone (Closed). A
    // place that never joined a line reads Closed.
    SendResult poll(const std::function<void()>& wake) {
        if (!waiter_) return SendResult::Closed;
        std::lock_guard lock(state_->mutex);
        if (waiter_->outcome == SendResult::Full) waiter_->wake = wake;
        return waiter_->outcome;
    }

  private:
    friend class MpscSender<T>;

    void leave() {
        auto waiter = std::move(waiter_);
        if (!waiter) return;
        std::lock_guard lock(state_->mutex);
        if (waiter->outcome == SendResult::Full) state_->line.erase(waiter->position);
        // The item, if still here, is destroyed with the waiter after the lock.
    }

    std::shared_ptr<detail::MpscState<T>> state_;
    std::shared_ptr<detail::LineWaiter<T>> waiter_;
};

template <class T>
class MpscSender {
  public:
    MpscSender() = default;
    explicit MpscSender(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {
        if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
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
    SendResult try_send(T& item) { return send_or_join(item, nullptr); }

    // Nothing queued, nobody in line and the receiver there: whatever this
    // sender sends next comes after everything it sent before.
    bool idle() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->items.empty() && state_->line.empty() && state_->receiver_alive;
    }

    // Sent: queued now. Closed: the receiver is gone, the item stays here.
    // Full: the item moved into `place`, at the back of the line; `wake`
    // runs (on the receiver's thread) once it is taken in or the receiver is
    // gone, and place.poll() tells which.
    SendResult send_or_wait(T& item, PlaceInLine<T>& place, const std::function<void()>& wake) {
        const SendResult first = try_send(item);
        if (first != SendResult::Full) return first;
        auto waiter = std::make_shared<detail::LineWaiter<T>>();
        waiter->wake = wake;
        // The place holds the waiter before it joins the line: its wake-up
        // may run on the receiver's thread at once, and look at the place.
        place.leave();
        place.state_ = state_;
        place.waiter_ = waiter;
        const SendResult sent = send_or_join(item, waiter);
        if (sent != SendResult::Full) {
            place.state_.reset();  // never joined: nobody else knows the waiter
            place.waiter_.reset();
        }
        return sent;
    }

    // Waits in the line without spinning. False only if the receiver is gone.
    bool send_blocking(T item) {
        const SendResult first = try_send(item);
        if (first != SendResult::Full) return first == SendResult::Sent;
        auto waiter = std::make_shared<detail::LineWaiter<T>>();
        const SendResult sent = send_or_join(item, waiter);
        if (sent != SendResult::Full) return sent == SendResult::Sent;
        std::unique_lock lock(state_->mutex);
        waiter->blocked.wait(lock, [&] { return waiter->outcome != SendResult::Full; });
        return waiter->outcome == SendResult::Sent;
    }

  private:
    // Queues the item, or on Full moves it into `waiter` at the back of the
    // line (if there is a waiter). Otherwise the item stays with the caller.
    SendResult send_or_join(T& item, const std::shared_ptr<detail::LineWaiter<T>>& waiter) {
        if (!state_) return SendResult::Closed;
        bool wake_receiver = false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return SendResult::Closed;
            if (state_->items.size() >= state_->capacity || !state_->line.empty()) {
                if (waiter) {
                    waiter->item.emplace(std::move(item));
                    join_line(waiter);
                }
                return SendResult::Full;
            }
            state_->items.push_back(std::move(item));
            wake_receiver = std::exchange(state_->receiver_idle, false);
        }
        if (wake_receiver) wake();
        return SendResult::Sent;
    }

    // Under the lock.
    void join_line(const std::shared_ptr<detail::LineWaiter<T>>& waiter) {
        state_->line.push_back(waiter);
        waiter->position = std::prev(state_->line.end());
    }

    void wake() {
        if (state_->wake_receiver) state_->wake_receiver();
    }

    void release() {
        auto state = std::move(state_);
        if (!state) return;
        const bool last = state->senders.fetch_sub(1, std::memory_order_acq_rel) == 1;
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
    // and nothing is left. Empty and Ended mean the next item wakes the
    // receiver; after an Item it is expected to look again before sleeping.
    Status try_recv(std::optional<T>& out) {
        std::vector<std::shared_ptr<typename detail::MpscState<T>::Waiter>> served;
        std::unique_lock lock(state_->mutex);
        if (state_->items.empty()) {
            state_->receiver_idle = true;
            return state_->senders.load(std::memory_order_acquire) == 0 ? Status::Ended
                                                                        : Status::Empty;
        }
        out.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
        if (state_->line.empty() || state_->items.size() > state_->capacity / 2) {
            return Status::Item;
        }
        state_->serve_line(served);
        detail::MpscState<T>::wake(served, lock);
        return Status::Item;
    }

    bool ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.empty() && state_->senders.load(std::memory_order_acquire) == 0;
    }

    // Senders waiting in line for room.
    std::size_t waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->line.size();
    }

  private:
    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::deque<T> dropped;
        std::vector<std::shared_ptr<typename detail::MpscState<T>::Waiter>> served;
        std::unique_lock lock(state->mutex);
        state->receiver_alive = false;
        dropped.swap(state->items);
        state->close_line(served, dropped);
        detail::MpscState<T>::wake(served, lock);
    }

    std::shared_ptr<detail::MpscState<T>> state_;
};

// Creates a queue; wake_receiver is called (from any thread, without a lock
// held) when an item arrives while the receiver may be asleep, and when the
// last sender leaves.
template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> make_mpsc(std::size_t capacity,
                                                    std::function<void()> wake_receiver) {
    auto state = std::make_shared<detail::MpscState<T>>(capacity);
    state->wake_receiver = std::move(wake_receiver);
    MpscSender<T> sender(state);
    return {std::move(sender), MpscReceiver<T>(std::move(state))};
}

}  // namespace vorn::session
