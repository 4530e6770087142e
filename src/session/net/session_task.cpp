#include "session/net/session_task.hpp"

#include "proto/fatal.hpp"
#include "proto/log.hpp"
#include "session/core/connect_plan.hpp"
#include "session/core/deadline.hpp"
#include "session/core/dispatch_policy.hpp"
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
    auto phase = Phase::Connecting;
    std::unique_ptr<Connection> connection;
    for (;;) {
        switch (phase) {
            case Phase::Connecting: {
                auto outcome = co_await connect();
                if (auto* made = std::get_if<std::unique_ptr<Connection>>(&outcome)) {
                    connection = std::move(*made);
                    const bool resent = co_await prepare_pending(*connection);
                    phase = machine_.on_connection_ready(resent);
                    if (phase != Phase::Connected) connection.reset();
                } else {
                    phase = machine_.on_connect_gave_up(std::get<DriverStatus>(outcome));
                }
                break;
            }
            case Phase::Connected: {
                auto ending = co_await run_connection(*connection);
                // Closes the socket; nothing is sent to the server first.
                connection.reset();
                phase = machine_.on_connection_ended(ending.kind);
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
    for (;;) {
        if (const auto* give_up = std::get_if<ConnectPlan::GiveUp>(&action)) {
            co_return give_up->status;
        }
        if (const auto* pause = std::get_if<ConnectPlan::Pause>(&action)) {
            co_await wait_until(deadline_after(Clock::now(), pause->delay));
            action = plan.after_pause();
            continue;
        }
        const std::string& host = config_.hosts[std::get<ConnectPlan::TryHost>(action).index];
        auto outcome =
            co_await race(wait_until(deadline_after(Clock::now(), config_.connect_timeout)),
                          connect_attempt(host, *config_.auth, config_.keepalive_timeout));
        if (outcome.index() == 0) {
            proto::log(LogLevel::Warn, kLogTarget, "Connection attempt timed out for host {}",
                       host);
            action = plan.after_failed_attempt();
            continue;
        }
        auto& attempt = std::get<1>(outcome);
        if (auto* connection = std::get_if<std::unique_ptr<Connection>>(&attempt)) {
            proto::log(LogLevel::Info, kLogTarget, "Connected to {}", host);
            co_return std::move(*connection);
        }
        const auto& ending = std::get<Ending>(attempt);
        if (ending.kind == EndKind::CredentialsRefused) {
            proto::log(LogLevel::Error, kLogTarget, "Connect fatally failed: {}",
                       status_name(ending.status));
            action = plan.after_refusal(ending.status);
            continue;
        }
        proto::log(LogLevel::Warn, kLogTarget, "Connection attempt to {} failed: {}", host,
                   ending.report.debug());
        action = plan.after_failed_attempt();
    }
}

asio::awaitable<bool> SessionTask::prepare_pending(Connection& connection) {
    FrameWriter& writer = connection.writer();
    // A failed re-send drops the new connection without a word.
    if (!machine_.on_reconnected(writer.frames())) co_return false;
    if (writer.empty()) co_return true;
    auto sent = co_await writer.write();
    co_return static_cast<bool>(sent);
}

asio::awaitable<Ending> SessionTask::run_connection(Connection& connection) {
    EventQueue<Event> events(ex_, kEventQueueCapacity, *wake_dispatch_);
    Inbound inbound(connection, *wake_dispatch_, ex_);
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
    // The policy decides the order of inputs and when to write
    // (dispatch_policy.hpp); nothing is written while a frame is half
    // encoded, so frames never interleave.
    DispatchPolicy policy;
    FrameWriter& writer = connection.writer();
    Answers answers;
    for (;;) {
        std::optional<Event> event;
        bool commands_ended = false;
        std::optional<proto::ErrorReport> read_failure;
        const auto poll_commands = [&] {
            std::optional<Command> command;
            switch (commands_.try_recv(command)) {
                case MpscReceiver<Command>::Status::Item:
                    event.emplace(std::move(*command));
                    return true;
                case MpscReceiver<Command>::Status::Ended:
                    commands_ended = true;
                    return true;
                case MpscReceiver<Command>::Status::Empty:
                    return false;
            }
            return false;
        };
        const auto poll_events = [&] {
            auto popped = events.try_pop();
            if (popped) {
                event.emplace(std::move(*popped));
                return true;
            }
            auto taken = inbound.take();
            if (auto* receive = std::get_if<Receive>(&taken)) {
                event.emplace(std::move(*receive));
                return true;
            }
            if (auto* error = std::get_if<proto::ErrorReport>(&taken)) {
                read_failure.emplace(std::move(*error));
                return true;
            }
            return false;
        };
        const bool ready = policy.first_source() == DispatchPolicy::Source::Commands
                               ? (poll_commands() || poll_events())
                               : (poll_events() || poll_commands());
        if (ready) answers.deliver();
        std::optional<Ending> ending;
        if (commands_ended) {
            ending = Ending::of(SessionFailure::stop());
        } else if (read_failure) {
            ending = Ending::of(SessionFailure::recv_failed(), std::move(*read_failure));
        } else if (ready) {
            trace_input(*event);
            ending = apply_input(*event, writer.frames(), answers);
        }
        if (DispatchPolicy::write_now(ending.has_value(), ready, writer.unwritten())) {
            // A write may wait for a peer that does not read: no answer waits with it.
            answers.deliver();
            auto written = co_await writer.write();
            if (!written) {
                co_return Ending::of(SessionFailure::send_failed(), std::move(written).error());
            }
        }
        if (ending) co_return std::move(*ending);
        if (ready) continue;
        auto lane = lane_->open(machine_, writer);
        answers.deliver();
        const bool woken = co_await wake_dispatch_->wait();
        auto lane_ending = lane.shut();
        // Cancelled, the connection is ending: what callers left behind is
        // dealt with like the rest of a batch never written.
        if (!woken) co_return cancelled();
        // The rest of a frame a caller began goes out before anything else.
        if (!writer.empty()) {
            auto written = co_await writer.write();
            if (!written) {
                co_return Ending::of(SessionFailure::send_failed(), std::move(written).error());
            }
        }
        if (lane_ending) co_return std::move(*lane_ending);
    }
}

void SessionTask::take_last_answers(Inbound& inbound) {
    Answers answers;
    for (;;) {
        auto taken = inbound.take();
        auto* receive = std::get_if<Receive>(&taken);
        if (receive == nullptr) return;
        Event event{std::move(*receive)};
        trace_input(event);
        machine_.on_server_message(std::move(*std::get<Receive>(event).message), answers);
    }
}

std::optional<Ending> SessionTask::apply_input(Event& event, Outbox& outbox, Answers& answers) {
    if (auto* receive = std::get_if<Receive>(&event)) {
        machine_.on_server_message(std::move(*receive->message), answers);
        return std::nullopt;
    }
    if (std::holds_alternative<Ping>(event)) return machine_.on_ping_due(outbox);
    return machine_.on_command(std::get<Command>(event), outbox);
}

asio::awaitable<Ending> SessionTask::read_loop(Inbound& inbound) {
    auto failure = co_await inbound.run();
    if (!failure) co_return cancelled();
    co_return Ending::of(SessionFailure::recv_failed(), std::move(*failure));
}

asio::awaitable<Ending> SessionTask::ping_loop(EventQueue<Event>& events) {
    for (;;) {
        Event ping{Ping{}};
        const bool pushed = co_await events.push(ping);
        if (!pushed) co_return cancelled();
        co_await wait_until(deadline_after(Clock::now(), config_.ping_interval));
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
                const bool woken = co_await wake_dispatch_->wait();
                static_cast<void>(woken);  // not raced: only a wake-up ends it
                continue;
            }
            case MpscReceiver<Command>::Status::Item:
                break;
        }
        if (machine_.on_idle_command(*command)) co_return true;
    }
}

}  // namespace vorn::session
