// The sending end of a session's command queue. Every copy is one more
// counted sender; the session sees the end of its input only when all copies
// are gone and every queued command has been taken.
//
// A sender inherited by a forked child belongs to a session on the parent's
// abandoned runtime: there it never touches the queue and answers each
// command itself as a stopped session would.
#pragma once

#include "session/core/command.hpp"
#include "session/net/direct_lane.hpp"
#include "session/sync/mpsc_queue.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vorn::session {

inline constexpr std::size_t kCommandQueueCapacity = 8;

class CommandSender {
  public:
    explicit CommandSender(MpscSender<Command> inner, std::shared_ptr<DirectLane> lane = nullptr);
    CommandSender(const CommandSender& other);
    CommandSender(CommandSender&& other) noexcept;
    CommandSender& operator=(const CommandSender& other);
    CommandSender& operator=(CommandSender&& other) noexcept;
    ~CommandSender();

    // From a thread outside the runtime: waits for room without spinning.
    // False only if the session task is gone.
    bool send_blocking(Command command);
    // Non-blocking; on Full or Closed the command is left in place.
    SendResult try_send(Command& command);
    // Queued now (Sent), refused (Closed, the command is left in place), or
    // waiting in line for room inside `place` (Full); `wake` runs once the
    // session took it in or is gone, and place.poll() tells which.
    SendResult send_or_wait(Command& command, PlaceInLine<Command>& place,
                            const std::function<void()>& wake);
    // For a caller that waits for the answer: true once the command went
    // out through the session's direct lane, which it may take only when
    // nothing it sent before is still queued; otherwise the command is left
    // in place for the queue.
    bool try_send_direct(Command& command);
    // For code running inside the runtime; false only if the task is gone.
    asio::awaitable<bool> send(Command command);

  private:
    // Made in an older generation: the session lives in a parent process.
    bool inherited() const;
    void abandon_inner();

    // Empty once moved from, and in copies of an inherited sender.
    std::optional<MpscSender<Command>> inner_;
    std::shared_ptr<DirectLane> lane_;
    std::uint64_t generation_;
};

}  // namespace vorn::session
