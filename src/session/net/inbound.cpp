/*
 * Splits decoding between the reader coroutine and dispatch. run() reads and decodes into ready_
 * until kAhead results wait, then sets undecoded_ and parks on drained_. take() serves ready_
 * first; while undecoded_ is set, it decodes further itself and wakes the reader once the decoder
 * needs more bytes. Only QueryResult messages surface; other messages are logged and skipped.
 */
#include "session/net/inbound.hpp"

#include "proto/log.hpp"
#include "proto/tag.hpp"
#include "session/core/log_target.hpp"
#include "session/net/connect_attempt.hpp"

#include <memory>
#include <utility>

namespace vorn::session {

using proto::LogLevel;

Inbound::Inbound(Connection& connection, Notifier& wake_dispatch, const asio::any_io_executor& ex)
    : connection_(connection), wake_dispatch_(wake_dispatch), drained_(ex) {}

Inbound::Taken Inbound::take() {
    if (!ready_.empty()) {
        Taken out(std::move(ready_.front()));
        ready_.pop_front();
        return out;
    }
    if (!undecoded_) return {};
    // Example: three results arrive in one read. The reader queues two, sets undecoded_ and stops.
    // Dispatch takes those two, decodes the third here, and on its next call gets monostate and
    // rings drained_.
    auto taken = decode();
    if (std::holds_alternative<std::monostate>(taken)) {
        undecoded_ = false;
        drained_.notify();
    }
    return taken;
}

asio::awaitable<std::optional<proto::ErrorReport>> Inbound::run() {
    for (;;) {
        while (undecoded_) {
            const bool woken = co_await drained_.wait();
            // A false wait means the reader was cancelled. Returning empty lets the caller tell
            // this apart from a read failure.
            if (!woken) co_return std::nullopt;
        }
        auto failure = co_await connection_.receive();
        if (failure) co_return failure;
        while (!undecoded_) {
            if (ready_.size() >= kAhead) {
                undecoded_ = true;
                break;
            }
            auto taken = decode();
            if (auto* error = std::get_if<proto::ErrorReport>(&taken)) co_return std::move(*error);
            auto* receive = std::get_if<Receive>(&taken);
            if (receive == nullptr) break;  // everything decoded: read on
            ready_.push_back(std::move(*receive));
            // Dispatch is rung only when the queue goes from empty to one; a second result joins a
            // queue that dispatch is already due to drain.
            if (ready_.size() == 1) wake_dispatch_.notify();
        }
    }
}

Inbound::Taken Inbound::decode() {
    for (;;) {
        auto step = connection_.decode();
        if (std::holds_alternative<proto::NeedMore>(step)) return {};
        if (auto* error = std::get_if<proto::ErrorReport>(&step)) return std::move(*error);
        auto& message = std::get<proto::TaggedServerMessage>(step);
        if (proto::log_enabled(LogLevel::Trace)) {
            proto::log(LogLevel::Trace, kLogTarget, "recv msg :: {}({})",
                       proto::wire_name(message.message), proto::tag_text(message.tag));
        }
        if (!message.message.is<proto::ServerMessage::QueryResult>()) continue;
        return Receive{std::make_unique<proto::TaggedServerMessage>(std::move(message))};
    }
}

}  // namespace vorn::session
