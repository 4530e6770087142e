/*
 * Turns each observation of the connection coroutine into a queue of planned actions and hands
 * them out one per call: next() appends to plan_ and pop() returns the front. Input turns go to
 * the session machine, which adds frames to the outbox and replies to replies_. after_turn() then
 * chooses between writing, taking again, parking or ending. finish() queues pending replies ahead
 * of the End.
 */
#include "session/core/connected_loop.hpp"

#include "proto/fatal.hpp"
#include "session/core/session_failure.hpp"

#include <utility>

namespace vorn::session {

ConnectedLoop::Action ConnectedLoop::next(Seen seen) {
    if (std::holds_alternative<Delivered>(seen) || std::holds_alternative<Written>(seen)) {
        return pop();
    }
    if (auto* failed = std::get_if<WriteFailed>(&seen)) {
        // A failed write drops everything still planned, so the connection ends straight away
        // without another take or write.
        plan_.clear();
        finish(Ending::of(SessionFailure::send_failed(), std::move(failed->report)));
        return pop();
    }
    if (std::holds_alternative<Cancelled>(seen)) {
        // The connection is ending anyway: the race that cancelled the wait
        // discards this ending.
        finish(Ending::of(SessionFailure::stop()));
        return pop();
    }
    if (auto* woken = std::get_if<Woken>(&seen)) {
        // The rest of a frame a caller began goes out before anything else.
        if (!frames_.empty()) plan_.emplace_back(Write{});
        if (woken->lane_ending) {
            finish(std::move(*woken->lane_ending));
        } else {
            plan_.push_back(take());
        }
        return pop();
    }
    if (std::holds_alternative<NothingTaken>(seen)) {
        // Nothing was ready. Any unwritten frames are written first, with replies delivered before
        // them, and then the loop parks with whatever replies remain.
        after_turn(std::nullopt, false);
        return pop();
    }
    if (std::holds_alternative<CommandsEnded>(seen)) {
        deliver_replies();
        after_turn(Ending::of(SessionFailure::stop()), true);
        return pop();
    }
    if (auto* failed = std::get_if<ReadFailed>(&seen)) {
        deliver_replies();
        after_turn(Ending::of(SessionFailure::recv_failed(), std::move(failed->report)), true);
        return pop();
    }
    // An input: the replies of the inputs before it go first.
    Replies earlier = std::move(replies_);
    std::optional<Ending> ending;
    if (auto* command = std::get_if<CommandTaken>(&seen)) {
        ending = machine_.on_command(command->command, frames_, replies_);
    } else if (auto* answer = std::get_if<AnswerTaken>(&seen)) {
        machine_.on_server_message(std::move(*answer->message), replies_);
    } else {
        ending = machine_.on_ping_due(frames_);
    }
    if (!earlier.empty()) plan_.emplace_back(Deliver{std::move(earlier)});
    after_turn(std::move(ending), true);
    return pop();
}

ConnectedLoop::Action ConnectedLoop::take() {
    const Source first = next_first_;
    // The source looked at first changes on every take, so a steady stream on one side cannot
    // starve the other.
    next_first_ = first == Source::Commands ? Source::ServerInput : Source::Commands;
    return Take{first};
}

void ConnectedLoop::after_turn(std::optional<Ending> ending, bool input_taken) {
    const std::size_t unwritten = frames_.bytes().size();
    // Example: an input that leaves 10000 unwritten bytes and brings no ending is followed by
    // another take, with no write. Once 65536 bytes or more are gathered, or a turn ends or finds
    // nothing, the frames are written.
    if (unwritten > 0 && (ending || !input_taken || unwritten >= kFlushBytes)) {
        deliver_replies();
        plan_.emplace_back(Write{});
    }
    if (ending) {
        finish(std::move(*ending));
    } else if (input_taken) {
        plan_.push_back(take());
    } else {
        plan_.emplace_back(Park{std::move(replies_)});
    }
}

void ConnectedLoop::finish(Ending ending) {
    deliver_replies();
    plan_.emplace_back(End{std::move(ending)});
}

void ConnectedLoop::deliver_replies() {
    if (!replies_.empty()) plan_.emplace_back(Deliver{std::move(replies_)});
}

ConnectedLoop::Action ConnectedLoop::pop() {
    if (plan_.empty()) proto::fatal("the connected loop was asked on after its end");
    Action action = std::move(plan_.front());
    plan_.pop_front();
    return action;
}

}  // namespace vorn::session
