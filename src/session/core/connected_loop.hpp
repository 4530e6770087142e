// The dispatch activity of one connection, free of I/O: it is told what the
// coroutine observed and says what to do next, applying what was taken to
// the session machine.
//
// Both inputs (commands; pings and the answers that have arrived) are looked
// at without waiting, so that nothing taken is ever lost to a cancelled wait,
// and they take turns being first, so that neither starves. Everything ready
// at once is applied before the frames it produced go out together, up to a
// batch size; what was taken before an ending still goes out first, as if
// each frame had been written when its input was taken. Commands ending or a
// failed read end the connection, after that batch; a failed write at once.
// With nothing ready and nothing to write, the loop parks: the connection is
// lent to the direct lane until a wake-up, after which a frame a caller left
// unfinished goes out before anything else, then the lane's ending if any.
//
// Replies go to their callers before the next input is applied, before a
// write (which may wait for a peer that does not read), when parking (once
// the lane is open: a caller woken by its answer may come straight back
// through it) and before the end.
#pragma once

#include "proto/error_report.hpp"
#include "proto/server_message.hpp"
#include "session/core/command.hpp"
#include "session/core/ending.hpp"
#include "session/core/outbox.hpp"
#include "session/core/replies.hpp"
#include "session/core/session_machine.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace vorn::session {

class ConnectedLoop {
  public:
    // A batch of frames this large is written before more input is taken.
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    enum class Source : std::uint8_t { Commands, ServerInput };

    // What to do next.
    // Look at both inputs without waiting, `first` first; report what was taken.
    struct Take {
        Source first;
    };
    // Hand these replies over; report Delivered.
    struct Deliver {
        Replies replies;
    };
    // Write every unwritten frame, waiting as long as it takes; report
    // Written or WriteFailed.
    struct Write {};
    // Lend the connection to the direct lane, hand these replies over, wait
    // for a wake-up and shut the lane; report Woken or Cancelled.
    struct Park {
        Replies replies;
    };
    // The connection ends.
    struct End {
        Ending ending;
    };
    using Action = std::variant<Take, Deliver, Write, Park, End>;

    // What the coroutine observed.
    struct CommandTaken {
        Command command;
    };
    // Boxed: a 16-byte-aligned value must not travel through coroutine frames.
    struct AnswerTaken {
        std::unique_ptr<proto::TaggedServerMessage> message;
    };
    struct PingTaken {};
    struct NothingTaken {};
    struct CommandsEnded {};
    struct ReadFailed {
        proto::ErrorReport report;
    };
    struct Delivered {};
    struct Written {};
    struct WriteFailed {
        proto::ErrorReport report;
    };
    // The lane's ending: a caller's frame that could not be encoded.
    struct Woken {
        std::optional<Ending> lane_ending;
    };
    struct Cancelled {};
    using Seen = std::variant<CommandTaken, AnswerTaken, PingTaken, NothingTaken, CommandsEnded,
                              ReadFailed, Delivered, Written, WriteFailed, Woken, Cancelled>;

    // `frames` is where the machine adds frames and what Write writes.
    ConnectedLoop(SessionMachine& machine, Outbox& frames) : machine_(machine), frames_(frames) {}

    Action start() { return take(); }
    // After an action: what it brought.
    Action next(Seen seen);

  private:
    Action take();
    // After a turn that took an input (or found none), and the ending it
    // brought if any.
    void after_turn(std::optional<Ending> ending, bool input_taken);
    // Replies left over go before the ending.
    void finish(Ending ending);
    void deliver_replies();
    Action pop();

    SessionMachine& machine_;
    Outbox& frames_;
    Replies replies_;
    Source next_first_ = Source::Commands;
    std::deque<Action> plan_;  // what follows, in order
};

}  // namespace vorn::session
