// The background task of one session. It alone owns the configuration copy
// and the session machine (pending table, tag counter, status), so nothing
// needs a lock; its coroutines connect, read, write and wait, and the
// machine decides.
// States: Connecting (commands wait in the queue), Connected (dispatch,
// reader and ping activities; the first failure ends all three) and Idle.
#pragma once

#include "proto/error_report.hpp"
#include "proto/tag.hpp"
#include "session/core/command.hpp"
#include "session/core/connected_loop.hpp"
#include "session/core/ending.hpp"
#include "session/core/log_target.hpp"
#include "session/core/session_config.hpp"
#include "session/core/session_machine.hpp"
#include "session/net/connection.hpp"
#include "session/net/direct_lane.hpp"
#include "session/net/event.hpp"
#include "session/net/inbound.hpp"
#include "session/sync/event_queue.hpp"
#include "session/sync/mpsc_queue.hpp"
#include "session/sync/notifier.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <variant>

namespace vorn::session {

// Pings waiting for dispatch; answers come through the Inbound instead.
inline constexpr std::size_t kEventQueueCapacity = 2;

class SessionTask {
  public:
    // wake_dispatch is rung whenever a command arrives or the last sender
    // leaves, and when an answer or a ping is ready.
    // Callers may write through `lane` while dispatch is parked.
    SessionTask(SessionConfig config, MpscReceiver<Command> commands,
                std::shared_ptr<Notifier> wake_dispatch, std::shared_ptr<DirectLane> lane,
                asio::any_io_executor ex);

    // Runs until the task is Idle and every sender is gone.
    asio::awaitable<void> run();

  private:
    using ConnectOutcome = std::variant<std::unique_ptr<Connection>, DriverStatus>;

    asio::awaitable<ConnectOutcome> connect();
    asio::awaitable<bool> prepare_pending(Connection& connection);
    // One connection's life: dispatch, reader and ping race until one ends.
    asio::awaitable<Ending> run_connection(Connection& connection);
    // (GCC 12 miscompiles some coroutines that co_await inside a condition or
    // that keep 16-byte-aligned temporaries across a co_await: every co_await
    // here stands alone and assigns to a named local.)
    asio::awaitable<Ending> dispatch(Connection& connection, EventQueue<Event>& events,
                                     Inbound& inbound);
    asio::awaitable<Ending> read_loop(Inbound& inbound);
    asio::awaitable<Ending> ping_loop(EventQueue<Event>& events);
    // Idle: true on Restart, false once every sender is gone.
    asio::awaitable<bool> idle();

    // Carries out the connected loop's Take: one input, without waiting.
    ConnectedLoop::Seen take_input(ConnectedLoop::Source first, EventQueue<Event>& events,
                                   Inbound& inbound);
    ConnectedLoop::Seen take_command();
    ConnectedLoop::Seen take_server_input(EventQueue<Event>& events, Inbound& inbound);
    // The connection has ended: answers that arrived before the end still
    // reach their callers.
    void take_last_answers(Inbound& inbound);

    SessionConfig config_;
    MpscReceiver<Command> commands_;
    std::shared_ptr<Notifier> wake_dispatch_;
    std::shared_ptr<DirectLane> lane_;
    asio::any_io_executor ex_;
    SessionMachine machine_;
};

}  // namespace vorn::session
