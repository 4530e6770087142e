/*
 * Drives one session through its phases. It connects with retries chosen by ConnectPlan, re-sends
 * pending work on a new connection, and then races dispatch, reader and pinger until one of them
 * ends the connection. What follows, idle or reconnect, is the machine's choice. SessionMachine
 * holds all state across connections; this code performs the waits and I/O and tells it what
 * happened. A connection lives only inside run() and is destroyed before the machine hears that it
 * ended.
 */
#include "session/net/session_task.hpp"

#include "proto/fatal.hpp"
#include "proto/log.hpp"
#include "session/core/connect_plan.hpp"
#include "session/core/connected_loop.hpp"
#include "session/core/deadline.hpp"
#include "session/core/replies.hpp"
#include "session/core/session_failure.hpp"
#include "session/net/connect_attempt.hpp"
#include "session/sync/as_tuple_token.hpp"
#include "session/sync/race.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn::session {

namespace {

using proto::LogLevel;

// What a cancelled activity leaves behind; the race discards it.
Ending cancelled() {
    return Ending::of(SessionFailure::stop());
}

ConnectedLoop::Seen write_seen(proto::Result<void> written) {
    if (!written) return ConnectedLoop::WriteFailed{std::move(written).error()};
    return ConnectedLoop::Written{};
}

ConnectedLoop::Seen wake_seen(bool woken, std::optional<Ending> lane_ending) {
    if (!woken) return ConnectedLoop::Cancelled{};
    return ConnectedLoop::Woken{std::move(lane_ending)};
}

// The result is false when the timer's wait fails, as when a surrounding race cancels it.
asio::awaitable<bool> wait_until(Clock::time_point deadline) {
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, deadline);
    auto [ec] = co_await timer.async_wait(kAsTuple);
    co_return !ec;
}

}  // namespace

SessionTask::SessionTask(SessionConfig config, MpscReceiver<Command> commands,
                         std::shared_ptr<Notifier> wake_dispatch, std::shared_ptr<DirectLane> lane,
                         asio::any_io_executor ex)
    : config_(std::move(config)),
      commands_(std::move(commands)),
      wake_dispatch_(std::move(wake_dispatch)),
      lane_(std::move(lane)),
      ex_(std::move(ex)),
      machine_(config_.retry_queries_on_reconnect) {}

asio::awaitable<void> SessionTask::run() {
    using Phase = SessionMachine::Phase;
    // Each branch reports what happened to the machine and takes the next phase from it, so the
    // order of phases is decided there alone.
    auto phase = Phase::Connecting;
    std::unique_ptr<Connection> connection;
    for (;;) {
        switch (phase) {
            case Phase::Connecting: {
                auto outcome = co_await connect();
                if (auto* made = std::get_if<std::unique_ptr<Connection>>(&outcome)) {
                    connection = std::move(*made);
                    // Pending work is re-sent before the machine calls the connection ready. If
                    // the machine answers with any phase but Connected, the fresh connection is
                    // dropped here.
                    const bool resent = co_await prepare_pending(*connection);
                    phase = machine_.on_connection_ready(resent);
                    if (phase != Phase::Connected) connection.reset();
                } else {
                    Replies replies;
                    // connect() returns a status only when the plan gives up; failed attempts are
                    // retried inside it.
                    phase = machine_.on_connect_gave_up(std::get<DriverStatus>(outcome), replies);
                }
                break;
            }
            case Phase::Connected: {
                auto ending = co_await run_connection(*connection);
                // Closes the socket; nothing is sent to the server first.
                connection.reset();
                Replies replies;
                phase = machine_.on_connection_ended(ending.kind, replies);
                // Only a return to Connecting is logged here; other phases follow silently.
                if (phase == Phase::Connecting) {
                    proto::log(LogLevel::Error, kLogTarget, "Failure: {}, reconnecting...",
                               ending.report.display());
                }
                break;
            }
            case Phase::Idle: {
                const bool restarted = co_await idle();
                phase = machine_.on_idle_ended(restarted);
                break;
            }
            case Phase::Finished:
                co_return;
        }
    }
}

asio::awaitable<SessionTask::ConnectOutcome> SessionTask::connect() {
    if (!config_.auth) proto::fatal("auth data should be present");
    ConnectPlan plan(config_);
    auto action = plan.start();
    // Each step comes from the plan: try a host by index, pause, or give up. Each attempt is raced
    // against connect_timeout.
    for (;;) {
        if (const auto* give_up = std::get_if<ConnectPlan::GiveUp>(&action)) {
            co_return give_up->status;
        }
        if (const auto* pause = std::get_if<ConnectPlan::Pause>(&action)) {
            // The pause's wait result is ignored; after_pause follows either way.
            co_await wait_until(deadline_after(Clock::now(), pause->delay));
            action = plan.after_pause();
            continue;
        }
        const std::string& host = config_.hosts[std::get<ConnectPlan::TryHost>(action).index];
        auto outcome =
            co_await race(wait_until(deadline_after(Clock::now(), config_.connect_timeout)),
                          connect_attempt(host, *config_.auth, config_.keepalive_timeout));
        // Index 0 means the timer finished first, so the attempt did not complete within
        // connect_timeout.
        if (outcome.index() == 0) {
            proto::log(LogLevel::Warn, kLogTarget, "Connection attempt timed out for host {}",
                       host);
            action = plan.after_timeout();
            continue;
        }
        auto& attempt = std::get<1>(outcome);
        if (auto* connection = std::get_if<std::unique_ptr<Connection>>(&attempt)) {
            proto::log(LogLevel::Info, kLogTarget, "Connected to {}", host);
            co_return std::move(*connection);
        }
        // A failed attempt's Ending goes to the plan, which picks the next host, a pause or giving
        // up.
        action = plan.after_attempt(std::get<Ending>(attempt));
    }
}

asio::awaitable<bool> SessionTask::prepare_pending(Connection& connection) {
    FrameWriter& writer = connection.writer();
    // A failed re-send drops the new connection without a word.
    Replies replies;
    // The machine encodes what it wants re-sent into the new writer. Replies are delivered before
    // anything is written, and a write happens only when frames were added. True means the
    // connection may be used.
    if (!machine_.on_reconnected(writer.frames(), replies)) co_return false;
    replies.deliver();
    if (writer.empty()) co_return true;
    auto sent = co_await writer.write();
    co_return static_cast<bool>(sent);
}

asio::awaitable<Ending> SessionTask::run_connection(Connection& connection) {
    // The event queue, the Inbound and command senders all ring wake_dispatch_, so one wait in
    // dispatch covers every input source.
    EventQueue<Event> events(ex_, kEventQueueCapacity, *wake_dispatch_);
    Inbound inbound(connection, *wake_dispatch_, ex_);
    // The first activity to finish decides the Ending; the index records which activity it was.
    auto first =
        co_await race(dispatch(connection, events, inbound), read_loop(inbound), ping_loop(events));
    // The reader may have ended the race with answers decoded ahead of the
    // failure that dispatch never took.
    take_last_answers(inbound);
    switch (first.index()) {
        case 0:
            co_return std::move(std::get<0>(first));
        case 1:
            co_return std::move(std::get<1>(first));
        default:
            co_return std::move(std::get<2>(first));
    }
}

asio::awaitable<Ending> SessionTask::dispatch(Connection& connection, EventQueue<Event>& events,
                                              Inbound& inbound) {
    // The loop decides (connected_loop.hpp); this only carries out its actions.
    FrameWriter& writer = connection.writer();
    ConnectedLoop loop(machine_, writer.frames());
    auto action = loop.start();
    for (;;) {
        ConnectedLoop::Seen seen = ConnectedLoop::Delivered{};
        if (const auto* take = std::get_if<ConnectedLoop::Take>(&action)) {
            seen = take_input(take->first, events, inbound);
        } else if (auto* deliver = std::get_if<ConnectedLoop::Deliver>(&action)) {
            deliver->replies.deliver();
        } else if (std::holds_alternative<ConnectedLoop::Write>(action)) {
            auto written = co_await writer.write();
            seen = write_seen(std::move(written));
        } else if (auto* park = std::get_if<ConnectedLoop::Park>(&action)) {
            // The lane is open only while dispatch is parked, and shut() takes machine and writer
            // back before the loop is consulted again. Replies are delivered after opening, so
            // callers woken by them can already use the lane. Any Ending a lane caller met travels
            // with the wake-up.
            auto lane = lane_->open(machine_, writer);
            park->replies.deliver();
            const bool woken = co_await wake_dispatch_->wait();
            seen = wake_seen(woken, lane.shut());
        } else {
            co_return std::move(std::get<ConnectedLoop::End>(action).ending);
        }
        action = loop.next(std::move(seen));
    }
}

ConnectedLoop::Seen SessionTask::take_input(ConnectedLoop::Source first, EventQueue<Event>& events,
                                            Inbound& inbound) {
    // The loop chooses which source is polled first. If that source yields nothing the other is
    // tried, so one call may take from either.
    const bool commands_first = first == ConnectedLoop::Source::Commands;
    auto seen = commands_first ? take_command() : take_server_input(events, inbound);
    if (!std::holds_alternative<ConnectedLoop::NothingTaken>(seen)) return seen;
    return commands_first ? take_server_input(events, inbound) : take_command();
}

ConnectedLoop::Seen SessionTask::take_command() {
    std::optional<Command> command;
    // try_recv never waits. Ended is the status that ends the session's command input.
    switch (commands_.try_recv(command)) {
        case MpscReceiver<Command>::Status::Item: {
            Event event{std::move(*command)};
            trace_input(event);
            return ConnectedLoop::CommandTaken{std::move(std::get<Command>(event))};
        }
        case MpscReceiver<Command>::Status::Ended:
            return ConnectedLoop::CommandsEnded{};
        case MpscReceiver<Command>::Status::Empty:
            break;
    }
    return ConnectedLoop::NothingTaken{};
}

ConnectedLoop::Seen SessionTask::take_server_input(EventQueue<Event>& events, Inbound& inbound) {
    // The queue carries pings only; answers come through the Inbound.
    if (auto ping = events.try_pop()) {
        trace_input(*ping);
        return ConnectedLoop::PingTaken{};
    }
    auto taken = inbound.take();
    if (auto* receive = std::get_if<Receive>(&taken)) {
        Event event{std::move(*receive)};
        trace_input(event);
        return ConnectedLoop::AnswerTaken{std::move(std::get<Receive>(event).message)};
    }
    if (auto* error = std::get_if<proto::ErrorReport>(&taken)) {
        return ConnectedLoop::ReadFailed{std::move(*error)};
    }
    return ConnectedLoop::NothingTaken{};
}

void SessionTask::take_last_answers(Inbound& inbound) {
    Replies replies;
    for (;;) {
        // Answers taken after the race go straight to the machine. The loop stops at the first
        // take that is not a result, an error included.
        auto taken = inbound.take();
        auto* receive = std::get_if<Receive>(&taken);
        if (receive == nullptr) return;
        Event event{std::move(*receive)};
        trace_input(event);
        machine_.on_server_message(std::move(*std::get<Receive>(event).message), replies);
    }
}

asio::awaitable<Ending> SessionTask::read_loop(Inbound& inbound) {
    auto failure = co_await inbound.run();
    // An empty report means the reader was cancelled because another activity ended the race.
    if (!failure) co_return cancelled();
    co_return Ending::of(SessionFailure::recv_failed(), std::move(*failure));
}

asio::awaitable<Ending> SessionTask::ping_loop(EventQueue<Event>& events) {
    for (;;) {
        Event ping{Ping{}};
        // A ping is queued before the first interval, so one is sent as soon as dispatch takes it.
        // A false push means cancellation.
        const bool pushed = co_await events.push(ping);
        if (!pushed) co_return cancelled();
        co_await wait_until(deadline_after(Clock::now(), config_.ping_interval));
        // wait_until's result is dropped, so cancellation during the sleep is detected here
        // instead.
        auto cancel = co_await asio::this_coro::cancellation_state;
        if (cancel.cancelled() != asio::cancellation_type::none) co_return cancelled();
    }
}

asio::awaitable<bool> SessionTask::idle() {
    for (;;) {
        std::optional<Command> command;
        switch (commands_.try_recv(command)) {
            case MpscReceiver<Command>::Status::Ended:
                co_return false;
            case MpscReceiver<Command>::Status::Empty: {
                // The wait has no timeout; after any wake-up the queue is polled again.
                const bool woken = co_await wake_dispatch_->wait();
                static_cast<void>(woken);  // not raced: only a wake-up ends it
                continue;
            }
            case MpscReceiver<Command>::Status::Item:
                break;
        }
        Replies replies;
        // A true answer from the machine ends idling with restarted set; otherwise waiting
        // resumes.
        if (machine_.on_idle_command(*command, replies)) co_return true;
    }
}

}  // namespace vorn::session
