#include "adbc/cancellable_run.hpp"

#include <utility>

namespace vorn::adbc {

session::QueryOutcome CancellableRun::run(session::CommandSender& sender, proto::Query query) {
    const proto::Guid guid = query.guid;
    auto [slot, reply] = session::make_oneshot<proto::MultiResult>();
    {
        std::lock_guard lock(signal_->mutex);
        signal_->running = true;
        signal_->cancelled = false;
        signal_->replied = false;
    }
    session::Command command = session::Run{std::move(query), std::move(slot)};
    // The caller waits for the answer on this thread: the query may skip the queue.
    if (!sender.try_send_direct(command) && !sender.send_blocking(std::move(command))) {
        std::lock_guard lock(signal_->mutex);
        signal_->running = false;
        return proto::QueryError::client(proto::ClientErrorKind::SessionEnded);
    }
    reply.on_ready([signal = signal_] {
        {
            std::lock_guard lock(signal->mutex);
            signal->replied = true;
        }
        signal->cv.notify_all();
    });
    bool cancelled = false;
    {
        std::unique_lock lock(signal_->mutex);
        signal_->cv.wait(lock, [&] { return signal_->replied || signal_->cancelled; });
        // A reply that came first wins over a cancellation.
        cancelled = !signal_->replied;
        signal_->running = false;
    }
    if (!cancelled) {
        std::optional<proto::MultiResult> value;
        static_cast<void>(reply.try_take(value));
        return session::outcome_of(std::move(value));
    }
    static_cast<void>(sender.send_blocking(session::Cancel{guid}));
    return proto::QueryError::runtime(proto::RuntimeErrorKind::Canceled);
}

void CancellableRun::cancel() {
    {
        std::lock_guard lock(signal_->mutex);
        if (!signal_->running) return;
        signal_->cancelled = true;
    }
    signal_->cv.notify_all();
}

}  // namespace vorn::adbc
