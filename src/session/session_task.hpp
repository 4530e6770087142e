// The background task of one session. It alone owns the configuration copy
// and the session machine (pending table, tag counter, status), so nothing
// needs a lock; its coroutines connect, read, write and wait, and the
// machine decides.
// States: Connecting (commands wait in the queue), Connected (dispatch,
// reader and ping activities; the first failure ends all three) and Idle.
#pragma once

#include "proto/error_report.hpp"
#include "proto/tag.hpp"
#include "session/command.hpp"
#include "session/connection.hpp"
#include "session/direct_lane.hpp"
#include "session/ending.hpp"
#include "session/event.hpp"
#include "session/event_queue.hpp"
#include "session/inbound.hpp"
#include "session/log_target.hpp"
#include "session/mpsc_queue.hpp"
#include "session/notifier.hpp"
#include "session/outbox.hpp"
#include "session/session_config.hpp"
#include "session/session_machine.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <variant>

namespace vorn::session {

// Pings waiting for dispatch; answers come through the Inbound instead.
inline constexpr std::size_t kEventQueueCapacity = 2;
// A batch of frames this large is written before more input is taken.
inline constexpr std::size_t kOutboxFlushBytes = 64 * 1024;

class SessionTask {
  public:
    // inbox is woken whenever a command arrives or the last sender leaves.
    // Callers may write through `lane` while dispatch is parked.
    SessionTask(SessionConfig config, MpscReceiver<Command> commands,
                std::shared_ptr<Notifier> inbox, std::shared_ptr<DirectLane> lane,
                asio::any_io_executor ex);

    // Runs until the task is Idle and every sender is gone.
    asio::awaitable<void> run();

  private:
    using ConnectOutcome = std::variant<std::unique_ptr<Connection>, DriverStatus>;

    asio::awaitable<ConnectOutcome> connect();
    asio::awaitable<bool> prepare_pending(Connection& connection);
    asio::awaitable<Ending> connected(Connection& connection);
    // (GCC 12 miscompiles some coroutines that co_await inside a condition or
    // that keep 16-byte-aligned temporaries across a co_await: every co_await
    // here stands alone and assigns to a named local.)
    asio::awaitable<Ending> dispatch(Connection& connection, EventQueue<Event>& events,
                                     Inbound& inbound);
    asio::awaitable<Ending> read_loop(Inbound& inbound);
    asio::awaitable<Ending> ping_loop(EventQueue<Event>& events);
    // Idle: true on Restart, false once every sender is gone.
    asio::awaitable<bool> idle();

    // The connection has ended: answers that arrived before the end still
    // reach their callers.
    void take_last_answers(Inbound& inbound);
    // Handles one input in Connected, adding the frames it calls for to the
    // outbox; an ending ends the connection.
    std::optional<Ending> handle(Event& event, Outbox& outbox, Answers& answers);

    SessionConfig config_;
    MpscReceiver<Command> commands_;
    std::shared_ptr<Notifier> inbox_;
    std::shared_ptr<DirectLane> lane_;
    asio::any_io_executor ex_;
    SessionMachine machine_;
};

}  // namespace vorn::session
