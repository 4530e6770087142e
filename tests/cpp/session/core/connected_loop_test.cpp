// The connected loop without sockets: a small world plays the coroutine's
// part (inputs waiting to be taken, a server that answers every query
// written, a direct lane), scripts check the loop's rules action by action,
// and one busy script is rerun with the connection lost, or a caller's
// wake-up, injected at every step.
#include "session/core/connected_loop.hpp"

#include "proto/frame_header.hpp"
#include "proto/opcode.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

using Loop = ConnectedLoop;

// "query 1", "ping 2", ...: what a batch of frames says, header by header.
std::vector<std::string> frame_texts(const Outbox& outbox) {
    std::vector<std::string> out;
    auto bytes = outbox.bytes();
    while (bytes.size() >= proto::kFrameHeaderSize) {
        const auto header = proto::FrameHeader::decode(bytes.first<proto::kFrameHeaderSize>());
        const auto opcode = static_cast<proto::Opcode>(header.opcode);
        const char* kind = opcode == proto::Opcode::Query  ? "query"
                           : opcode == proto::Opcode::Ping ? "ping"
                                                           : "other";
        out.push_back(std::string(kind) + " " + proto::tag_text(header.tag));
        bytes = bytes.subspan(proto::kFrameHeaderSize + header.body_length);
    }
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string kind_of(const Ending& ending) {
    return ending.report.current_context<SessionFailure>().debug();
}

// What a world starts with; the commands are "run", "big run" (40 KiB of
// text), "status" and "stop", taken in order.
struct Setup {
    std::vector<std::string> commands;
    std::size_t pings = 0;
    bool read_fails = false;         // the reader has failed: after what arrived
    bool write_fails = false;        // every write fails
    bool lane_leaves_frame = false;  // while parked, a caller leaves a frame half written
    bool lane_ends = false;          // ... and meets an ending
};

// The coroutine's side, played by hand. Every sender leaves once the loop
// parks with nothing left to do, so every run ends.
class World {
  public:
    explicit World(const Setup& setup) : setup_(setup), loop_(machine_, frames_) {
        for (const auto& command : setup.commands) add_command(command);
        pings_ = setup.pings;
    }

    // A caller adds a command while the loop runs.
    void add_command(const std::string& what) {
        if (what == "run" || what == "big run") {
            auto [tx, rx] = make_oneshot<proto::MultiResult>();
            const auto guid = ++guids_;
            std::string sql = what == "run" ? "select 1" : std::string(40 * 1024, 'x');
            commands_.push_back(
                Run{proto::Query{std::move(sql), proto::Guid{guid}}, std::move(tx)});
            runs_.emplace(guid, std::move(rx));
        } else if (what == "status") {
            auto [tx, rx] = make_oneshot<DriverStatus>();
            commands_.push_back(Status{std::move(tx)});
            statuses_.push_back(std::move(rx));
        } else {
            commands_.push_back(Stop{});
        }
    }
    // From now on reads fail (once what arrived is taken), writes fail, and a
    // parked loop is cancelled, as the race does when the reader ends.
    void lose_connection() { lost_ = true; }

    // Runs the loop to its end; `before_step` runs before each action.
    template <class BeforeStep>
    void run(BeforeStep before_step) {
        auto action = loop_.start();
        for (std::size_t step = 0; step < 200; ++step) {
            before_step(step, action);
            if (auto* end = std::get_if<Loop::End>(&action)) {
                trace.push_back("end " + kind_of(end->ending));
                ending = std::move(end->ending);
                return;
            }
            action = loop_.next(perform(action));
        }
        ADD_FAILURE() << "the loop did not end: " << joined(trace);
    }
    void run() {
        run([](std::size_t, const Loop::Action&) {});
    }

    // What each caller has seen: "answered", "pending", "closed", "Connected".
    std::vector<std::string> outcomes() {
        std::vector<std::string> out;
        for (auto& [guid, reply] : runs_) {
            std::optional<proto::MultiResult> value;
            const Poll poll = reply.try_take(value);
            out.push_back(poll == Poll::Ready     ? "answered"
                          : poll == Poll::Pending ? "pending"
                                                  : "closed");
        }
        for (auto& reply : statuses_) {
            std::optional<DriverStatus> value;
            const Poll poll = reply.try_take(value);
            out.push_back(poll == Poll::Ready     ? std::string(status_name(*value))
                          : poll == Poll::Pending ? "pending"
                                                  : "closed");
        }
        return out;
    }
    bool input_waiting() const { return !commands_.empty() || pings_ > 0 || !arrived_.empty(); }
    bool unwritten() const { return !frames_.empty(); }

    std::vector<std::string> trace;
    std::vector<std::string> written;
    std::optional<Ending> ending;

  private:
    Loop::Seen perform(Loop::Action& action) {
        if (auto* take = std::get_if<Loop::Take>(&action)) {
            const bool commands_first = take->first == Loop::Source::Commands;
            std::string what;
            auto seen = commands_first ? take_command(what) : take_server_input(what);
            if (std::holds_alternative<Loop::NothingTaken>(seen)) {
                seen = commands_first ? take_server_input(what) : take_command(what);
            }
            trace.push_back(std::string("take ") + (commands_first ? "commands" : "server") + ": " +
                            (what.empty() ? "nothing" : what));
            return seen;
        }
        if (auto* deliver = std::get_if<Loop::Deliver>(&action)) {
            trace.push_back("deliver " + joined(deliver->replies.describe()));
            deliver->replies.deliver();
            return Loop::Delivered{};
        }
        if (std::holds_alternative<Loop::Write>(action)) {
            if (lost_ || setup_.write_fails) {
                trace.push_back("write failed");
                return Loop::WriteFailed{proto::ErrorReport::make(SessionFailure::send_failed())};
            }
            const auto frames = frame_texts(frames_);
            trace.push_back("write " + joined(frames));
            for (const auto& frame : frames) {
                written.push_back(frame);
                // The server answers every query.
                if (frame.starts_with("query ")) arrived_.push_back(std::stoull(frame.substr(6)));
            }
            frames_.clear();
            return Loop::Written{};
        }
        auto& park = std::get<Loop::Park>(action);
        EXPECT_FALSE(unwritten()) << "parked with frames unwritten";
        const auto replies = park.replies.describe();
        trace.push_back(replies.empty() ? "park" : "park: " + joined(replies));
        park.replies.deliver();
        if (lost_) return Loop::Cancelled{};
        std::optional<Ending> lane_ending;
        if (setup_.lane_leaves_frame && !lane_used_) {
            lane_used_ = true;
            add_command("run");
            Replies none;
            machine_.on_command(commands_.back(), frames_, none);
            commands_.pop_back();
            if (setup_.lane_ends) lane_ending = Ending::of(SessionFailure::send_failed());
        }
        if (!input_waiting() && !unwritten()) senders_gone_ = true;
        return Loop::Woken{std::move(lane_ending)};
    }

    Loop::Seen take_command(std::string& what) {
        if (commands_.empty()) {
            if (!senders_gone_) return Loop::NothingTaken{};
            what = "ended";
            return Loop::CommandsEnded{};
        }
        Command command = std::move(commands_.front());
        commands_.pop_front();
        if (const auto* run = std::get_if<Run>(&command)) {
            what = "run " + std::to_string(run->query.guid.value);
        } else {
            what = std::holds_alternative<Status>(command) ? "status" : "stop";
        }
        return Loop::CommandTaken{std::move(command)};
    }

    Loop::Seen take_server_input(std::string& what) {
        if (pings_ > 0) {
            --pings_;
            what = "ping";
            return Loop::PingTaken{};
        }
        if (!arrived_.empty()) {
            const proto::Tag tag = arrived_.front();
            arrived_.pop_front();
            what = "answer " + proto::tag_text(tag);
            return Loop::AnswerTaken{std::make_unique<proto::TaggedServerMessage>(
                proto::TaggedServerMessage{tag, {proto::ServerMessage::QueryResult{}}})};
        }
        if (lost_ || setup_.read_fails) {
            what = "read failed";
            return Loop::ReadFailed{proto::ErrorReport::make(SessionFailure::recv_failed())};
        }
        return Loop::NothingTaken{};
    }

    Setup setup_;
    SessionMachine machine_{false};
    Outbox frames_;
    Loop loop_;
    std::deque<Command> commands_;
    std::size_t pings_ = 0;
    std::deque<proto::Tag> arrived_;
    bool senders_gone_ = false;
    bool lost_ = false;
    bool lane_used_ = false;
    std::uint64_t guids_ = 0;
    std::map<std::uint64_t, OneshotReceiver<proto::MultiResult>> runs_;
    std::vector<OneshotReceiver<DriverStatus>> statuses_;
};

struct RuleCase {
    std::string label;
    Setup setup;
    std::vector<std::string> trace;
};

class ConnectedLoopRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ConnectedLoopRule, ActsInOrder) {
    World world(GetParam().setup);
    world.run();
    EXPECT_EQ(world.trace, GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConnectedLoopRule,
    ::testing::Values(
        // Written before parking; the answer handed over once the lane is open.
        RuleCase{"a_lone_query_is_written_then_answered_while_parked",
                 {.commands = {"run"}},
                 {"take commands: run 1", "take server: nothing", "write query 1", "park",
                  "take commands: answer 1", "take server: nothing", "park: answer",
                  "take commands: ended", "end Stop"}},
        // The inputs take turns being first, pings with answers.
        RuleCase{"inputs_take_turns_being_first",
                 {.commands = {"run"}, .pings = 1},
                 {"take commands: run 1", "take server: ping", "take commands: nothing",
                  "write query 1, ping 2", "park", "take server: answer 1",
                  "take commands: nothing", "park: answer", "take server: ended", "end Stop"}},
        // A reply goes to its caller before the next input is applied.
        RuleCase{"replies_go_before_the_next_input",
                 {.commands = {"status", "run"}},
                 {"take commands: status", "take server: run 1", "deliver status(Connected)",
                  "take commands: nothing", "write query 1", "park", "take server: answer 1",
                  "take commands: nothing", "park: answer", "take server: ended", "end Stop"}},
        // A full batch goes before more input; replies go before a write.
        RuleCase{"a_full_batch_goes_before_more_input",
                 {.commands = {"big run", "big run", "run"}},
                 {"take commands: run 1", "take server: run 2", "write query 1, query 2",
                  "take commands: run 3", "take server: answer 1", "take commands: answer 2",
                  "deliver answer", "take server: nothing", "deliver answer", "write query 3",
                  "park", "take commands: answer 3", "take server: nothing", "park: answer",
                  "take commands: ended", "end Stop"}},
        // What was taken before an ending goes out first.
        RuleCase{"a_stop_ends_after_the_frames_taken_before_it",
                 {.commands = {"run", "stop"}},
                 {"take commands: run 1", "take server: stop", "write query 1", "end Stop"}},
        RuleCase{"a_failed_read_ends_after_the_frames_taken_before_it",
                 {.commands = {"run"}, .read_fails = true},
                 {"take commands: run 1", "take server: read failed", "write query 1",
                  "end RecvFailed"}},
        // A failed write ends the connection at once, whatever was to follow.
        RuleCase{"a_failed_write_ends_at_once",
                 {.commands = {"status", "run", "stop"}, .write_fails = true},
                 {"take commands: status", "take server: run 1", "deliver status(Connected)",
                  "take commands: stop", "write failed", "end SendFailed"}},
        // After parking: a frame a caller left goes out first, then the
        // lane's ending.
        RuleCase{"after_parking_the_lanes_frame_goes_first_then_its_ending",
                 {.commands = {}, .lane_leaves_frame = true, .lane_ends = true},
                 {"take commands: nothing", "park", "write query 1", "end SendFailed"}},
        RuleCase{"after_parking_the_lanes_frame_goes_first",
                 {.commands = {}, .lane_leaves_frame = true},
                 {"take commands: nothing", "park", "write query 1", "take server: answer 1",
                  "take commands: nothing", "park: answer", "take server: ended", "end Stop"}}),
    test::LabelName{});

// A busy connection: queries, a status and a ping, answered as they are
// written, until every sender has gone.
const Setup kBusy{.commands = {"run", "status", "run", "big run", "big run"}, .pings = 1};

// The steps of the busy script before its end.
std::size_t busy_steps() {
    World world(kBusy);
    std::size_t steps = 0;
    world.run([&](std::size_t step, const Loop::Action&) { steps = step; });
    return steps;
}

struct Injection {
    bool loss;  // else a caller's wake-up: a Status command arrives
    std::size_t step;
    std::string label;
};

class ConnectedLoopInjection : public ::testing::TestWithParam<Injection> {};

TEST_P(ConnectedLoopInjection, NoReplyOrFrameIsLost) {
    const auto [loss, at, label] = GetParam();
    World world(kBusy);
    world.run([&](std::size_t step, const Loop::Action& action) {
        // The loop never parks while an input waits to be taken.
        if (std::holds_alternative<Loop::Park>(action)) {
            EXPECT_FALSE(world.input_waiting()) << "step " << step;
        }
        if (step != at) return;
        if (loss) {
            world.lose_connection();
        } else {
            world.add_command("status");
        }
    });
    ASSERT_TRUE(world.ending) << joined(world.trace);
    const std::string kind = kind_of(*world.ending);
    // What was taken before an ending went out, unless a write failed.
    if (kind != "SendFailed") {
        EXPECT_FALSE(world.unwritten()) << joined(world.trace);
    }
    // Every frame went out once.
    const std::set<std::string> unique(world.written.begin(), world.written.end());
    EXPECT_EQ(unique.size(), world.written.size()) << joined(world.written);
    const auto outcomes = world.outcomes();
    if (loss) {
        // A failure, or the cancel of the race that a failed reader ended,
        // which finds the loop parked.
        const std::string& last = world.trace[world.trace.size() - 2];
        EXPECT_TRUE(kind != "Stop" || last.starts_with("park")) << joined(world.trace);
        // Every reply the machine made was handed over; unanswered queries
        // stay pending for the reconnect.
        for (const auto& outcome : outcomes) EXPECT_NE(outcome, "closed");
    } else {
        EXPECT_EQ(kind, "Stop") << joined(world.trace);
        EXPECT_EQ(outcomes, (std::vector<std::string>{"answered", "answered", "answered",
                                                      "answered", "Connected", "Connected"}))
            << joined(world.trace);
    }
}

std::vector<Injection> injections() {
    std::vector<Injection> out;
    const std::size_t steps = busy_steps();
    for (const bool loss : {true, false}) {
        for (std::size_t step = 0; step < steps; ++step) {
            out.push_back(
                {loss, step,
                 std::string(loss ? "LossAtStep" : "WakeUpAtStep") + std::to_string(step)});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ConnectedLoopInjection, ::testing::ValuesIn(injections()),
                         test::LabelName{});

}  // namespace
}  // namespace vorn::session
