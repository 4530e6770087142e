// A single-value reply slot between the session task and one waiting caller.
// The sender fills it at most once; dropping the sender unfilled closes it.
// The receiver can block, look once, or be told through a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorn::session {

enum class Poll : std::uint8_t { Pending, Ready, Closed };

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool complete = false;  // a value arrived or the sender is gone
    // Written under the mutex; read without it by is_closed().
    std::atomic<bool> receiver_alive{true};
    std::function<void()> on_ready;
};

}  // namespace detail

template <class T>
class OneshotSender {
  public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { close(); }

    // Fills the slot; the value is dropped silently when the receiver is gone.
    void send(T value) {
        auto state = std::move(state_);
        if (!state) return;
        std::function<void()> callback;
        {
            std::lock_guard lock(state->mutex);
            if (!state->receiver_alive || state->complete) return;
            state->value.emplace(std::move(value));
            state->complete = true;
            callback = std::move(state->on_ready);
        }
        state->cv.notify_all();
        if (callback) callback();
    }

    // True when nobody will read a value any more. Takes no lock: the
    // session machine asks on reconnect, and never waits for a caller.
    bool is_closed() const { return !state_ || !state_->receiver_alive.load(); }

    std::string debug() const {
        return std::string("Sender { complete: ") + (state_ ? "false" : "true") + " }";
    }

  private:
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::function<void()> callback;
        {
            std::lock_guard lock(state->mutex);
            if (state->complete) return;
            state->complete = true;
            callback = std::move(state->on_ready);
        }
        state->cv.notify_all();
        if (callback) callback();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
  public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { release(); }

    // Blocks until the slot completes; nullopt means closed without a value.
    std::optional<T> wait() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->complete; });
        return take(lock);
    }

    // One look without waiting. A value can be taken once; afterwards the
    // slot reads as Closed.
    Poll try_take(std::optional<T>& out) {
        if (!state_) return Poll::Closed;
        std::unique_lock lock(state_->mutex);
        if (!state_->complete) return Poll::Pending;
        out = take(lock);
        return out ? Poll::Ready : Poll::Closed;
    }

    // Registers a one-time callback, run once the slot has a value or is
    // closed: on the completing thread, or here at once if already complete.
    // It replaces a callback registered earlier that has not run yet.
    void on_ready(std::function<void()> callback) { register_ready(state_, std::move(callback)); }

  private:
    static void register_ready(const std::shared_ptr<detail::OneshotState<T>>& state,
                               std::function<void()> callback) {
        if (!state) {
            callback();
            return;
        }
        {
            std::lock_guard lock(state->mutex);
            if (!state->complete) {
                state->on_ready = std::move(callback);
                return;
            }
        }
        callback();
    }

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        std::optional<T> out = std::move(state_->value);
        state_->value.reset();
        return out;
    }

    void release() {
        auto state = std::move(state_);
        if (!state) return;
        std::optional<T> dropped;
        std::function<void()> callback;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            dropped = std::move(state->value);
            callback = std::move(state->on_ready);
        }
        // Destroyed outside the lock: either may own arbitrary resources.
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(std::move(state))};
}

}  // namespace vorn::session
