// The session machine without sockets: scripts of "this event in, these
// frames and replies out", a table over request states and the ways a
// request can end, and one script rerun with the connection lost after
// every step.
#include "session/core/session_machine.hpp"

#include "proto/frame_header.hpp"
#include "proto/opcode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

// "goes on", or how the connection ends.
std::string verdict(const SessionMachine::Verdict& v) {
    // An empty verdict means the machine keeps the connection; otherwise the text names the
    // SessionFailure at the top of the report, so a Stop command reads "ends Stop".
    if (!v) return "goes on";
    return "ends " + v->report.current_context<SessionFailure>().debug();
}

// What a batch of frames says, header by header: opcode name and tag.
struct Sent {
    std::string kind;
    proto::Tag tag;
    friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& sent) {
    // The tag is printed as a plain number, so a mismatched frame list in a failed EXPECT_EQ reads
    // like "query(3)".
    return os << sent.kind << "(" << static_cast<std::uint64_t>(sent.tag) << ")";
}

std::vector<Sent> frames_in(const Outbox& outbox) {
    std::vector<Sent> out;
    auto bytes = outbox.bytes();
    // Walks the outbox one frame at a time: decode the fixed-size header, then skip the header and
    // its body_length bytes. Bodies are never read, so only opcode and tag are compared. Opcodes
    // other than query, cancel and ping all read "other".
    while (bytes.size() >= proto::kFrameHeaderSize) {
        const auto header = proto::FrameHeader::decode(bytes.first<proto::kFrameHeaderSize>());
        std::string kind = "other";
        switch (static_cast<proto::Opcode>(header.opcode)) {
            case proto::Opcode::Query:
                kind = "query";
                break;
            case proto::Opcode::Cancel:
                kind = "cancel";
                break;
            case proto::Opcode::Ping:
                kind = "ping";
                break;
            default:
                break;
        }
        out.push_back({kind, header.tag});
        bytes = bytes.subspan(proto::kFrameHeaderSize + header.body_length);
    }
    // Left-over bytes shorter than a header mean a frame was cut short. For example, a 3-byte tail
    // ends the loop, and this check then fails.
    EXPECT_TRUE(bytes.empty());
    return out;
}

// A default QueryResult under the given tag. The machine matches it to the pending request by tag
// alone, and the caller sees it as "answered" because its parts are empty.
proto::TaggedServerMessage result_for(proto::Tag tag) {
    return {tag, {proto::ServerMessage::QueryResult{}}};
}

// Feeds a server message and hands its answers over at once.
void answer(SessionMachine& machine, proto::TaggedServerMessage message) {
    // The Replies is local and goes away when the call returns, and no describe() or deliver() is
    // called on it. The Answered fate below relies on its result reaching the caller without the
    // outer replies being delivered.
    Replies replies;
    machine.on_server_message(std::move(message), replies);
}

// One caller's query: the Run command and the caller's end of its slot.
struct Caller {
    // The same number becomes both the SQL text and the query GUID, so Cancel{Guid{n}} aims at
    // caller n. The sending end moves into the Run command, and the caller keeps the receiving
    // end.
    explicit Caller(std::uint64_t guid) {
        auto [tx, rx] = make_oneshot<proto::MultiResult>();
        run = Run{proto::Query{"select " + std::to_string(guid), proto::Guid{guid}}, std::move(tx)};
        reply = std::move(rx);
    }
    Command run;
    OneshotReceiver<proto::MultiResult> reply;

    // "pending", "answered", "session ended" or "closed".
    std::string outcome() {
        std::optional<proto::MultiResult> value;
        // try_take fills value only when it returns Ready. Pending and Closed return before value
        // is read.
        switch (reply.try_take(value)) {
            case Poll::Pending:
                return "pending";
            case Poll::Closed:
                return "closed";
            case Poll::Ready:
                break;
        }
        // A SessionEnded reply carries parts, while a plain result from result_for carries none.
        // This is how the two cases are told apart.
        return value->parts.empty() ? "answered" : "session ended";
    }
};

class SessionMachineTest : public ::testing::Test {
  protected:
    // The constructor flag turns retries on or off, as RequestEnding shows. These fixture tests
    // never reconnect, so it is off here.
    SessionMachine machine{false};
    Outbox out;
    Replies replies;

    std::vector<Sent> take_frames() {
        auto frames = frames_in(out);
        out.clear();
        return frames;
    }
    // The command is taken by value, so callers may move a Run in or build a Cancel or Stop in
    // place. on_command is then given the local copy.
    std::string command(Command command) {
        return verdict(machine.on_command(command, out, replies));
    }
};

TEST_F(SessionMachineTest, EachInputAddsItsFrameAndAnswersGoToTheirCallers) {
    Caller first(1), second(2);
    // Order matters: the tags in the frame list below follow this call order. Two queries, one
    // ping and one cancel take tags 1 through 4.
    EXPECT_EQ(command(std::move(first.run)), "goes on");
    ASSERT_EQ(verdict(machine.on_ping_due(out)), "goes on");
    EXPECT_EQ(command(std::move(second.run)), "goes on");
    EXPECT_EQ(command(Cancel{proto::Guid{1}}), "goes on");
    // Tags count every request, pings and cancels included.
    EXPECT_EQ(take_frames(),
              (std::vector<Sent>{{"query", 1}, {"ping", 2}, {"query", 3}, {"cancel", 4}}));
    // A cancel leaves its request pending until the request's own answer.
    EXPECT_EQ(machine.pending().size(), 2u);

    // The answer is queued in the fixture's replies. It reaches the second caller only when
    // deliver() is called two lines below.
    machine.on_server_message(result_for(3), replies);
    EXPECT_EQ(second.outcome(), "pending");  // the task hands answers over, not the machine
    EXPECT_EQ(replies.describe(), (std::vector<std::string>{"answer"}));
    replies.deliver();
    EXPECT_EQ(second.outcome(), "answered");
    // Tag 3 was removed from pending by the first answer, so this duplicate queues nothing for
    // anyone.
    answer(machine, result_for(3));                        // a second answer finds nobody
    // Tag 1 is the first query, still pending, but a Pong is not a result. So the first caller
    // stays pending.
    answer(machine, {1, {proto::ServerMessage::Pong{}}});  // not an answer
    EXPECT_EQ(first.outcome(), "pending");

    auto [tx, rx] = make_oneshot<DriverStatus>();
    EXPECT_EQ(command(Status{std::move(tx)}), "goes on");
    EXPECT_EQ(replies.describe(), (std::vector<std::string>{"status(Connected)"}));
    replies.deliver();
    EXPECT_EQ(rx.wait(), DriverStatus::Connected);
    // Restart while connected keeps the session going and writes no frame. The empty frame list
    // after Stop covers both commands.
    EXPECT_EQ(command(Restart{}), "goes on");
    EXPECT_EQ(command(Stop{}), "ends Stop");
    EXPECT_TRUE(take_frames().empty());

    // go_idle queues a SessionEnded reply for each pending request. The caller's outcome changes
    // only after deliver().
    machine.go_idle(DriverStatus::Stopped, replies);
    EXPECT_EQ(first.outcome(), "pending");
    replies.deliver();
    EXPECT_EQ(first.outcome(), "session ended");
    EXPECT_TRUE(machine.pending().empty());
}

TEST_F(SessionMachineTest, IdleAnswersAtOnceAndRestartCountsTagsFromOne) {
    Caller before(1);
    // The first query takes tag 1 before the session goes idle. The Restart below has to start the
    // counter over, so the next query is tagged 1 again rather than 2.
    command(std::move(before.run));
    machine.go_idle(DriverStatus::NoHosts, replies);
    replies.deliver();
    take_frames();

    Caller idle(2);
    // In Idle, a Run is answered at once with SessionEnded and a Status with the idle status. Both
    // return false, meaning the machine stays idle.
    EXPECT_FALSE(machine.on_idle_command(idle.run, replies));
    auto [tx, rx] = make_oneshot<DriverStatus>();
    Command status = Status{std::move(tx)};
    EXPECT_FALSE(machine.on_idle_command(status, replies));
    EXPECT_EQ(replies.describe(), (std::vector<std::string>{"answer", "status(NoHosts)"}));
    replies.deliver();
    EXPECT_EQ(idle.outcome(), "session ended");
    EXPECT_EQ(rx.wait(), DriverStatus::NoHosts);
    Command cancel = Cancel{proto::Guid{1}}, stop = Stop{};
    // Cancel and Stop in Idle queue no reply and leave the status as NoHosts. Only Restart returns
    // true.
    EXPECT_FALSE(machine.on_idle_command(cancel, replies));
    EXPECT_FALSE(machine.on_idle_command(stop, replies));
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(machine.status(), DriverStatus::NoHosts);  // a stop in Idle changes nothing

    Command restart = Restart{};
    EXPECT_TRUE(machine.on_idle_command(restart, replies));
    Caller after(3);
    command(std::move(after.run));
    EXPECT_EQ(take_frames(), (std::vector<Sent>{{"query", 1}}));
}

TEST(SessionMachineReconnect, ResendsInTagOrderAfterManyCameAndWent) {
    SessionMachine machine(true);
    Outbox out;
    Replies replies;
    std::vector<Caller> callers;
    // 130 queries take tags 1 to 130. Answering 1 to 120 removes them, so only 121 to 130 are left
    // pending.
    for (std::uint64_t guid = 1; guid <= 130; ++guid) callers.emplace_back(guid);
    for (auto& caller : callers)
        ASSERT_EQ(verdict(machine.on_command(caller.run, out, replies)), "goes on");
    for (proto::Tag tag = 1; tag <= 120; ++tag) answer(machine, result_for(tag));
    out.clear();

    ASSERT_TRUE(machine.on_reconnected(out, replies));
    std::vector<Sent> expected;
    // The expected list is in ascending tag order, so the check covers the order of the resent
    // queries, not only which ones are resent.
    for (proto::Tag tag = 121; tag <= 130; ++tag) expected.push_back({"query", tag});
    EXPECT_EQ(frames_in(out), expected);
}

// The rules between phases; going Idle answers what is pending SessionEnded
// and keeps the status for Status commands.
TEST(SessionMachinePhases, EachEndLeadsToItsPhase) {
    using Phase = SessionMachine::Phase;
    struct Row {
        const char* name;
        // Drives one phase event on a machine with a pending query and returns the phase the
        // machine reports next.
        std::function<Phase(SessionMachine&, Replies&)> event;
        Phase next;
        std::optional<DriverStatus> idle_status;  // set when the session went Idle
    };
    const std::vector<Row> rows = {
        {"resent", [](SessionMachine& m, Replies&) { return m.on_connection_ready(true); },
         Phase::Connected, std::nullopt},
        {"resend_failed", [](SessionMachine& m, Replies&) { return m.on_connection_ready(false); },
         Phase::Connecting, std::nullopt},
        {"gave_up_no_hosts",
         [](SessionMachine& m, Replies& r) {
             return m.on_connect_gave_up(DriverStatus::NoHosts, r);
         },
         Phase::Idle, DriverStatus::NoHosts},
        {"gave_up_refused",
         [](SessionMachine& m, Replies& r) {
             return m.on_connect_gave_up(DriverStatus::AuthFailed, r);
         },
         Phase::Idle, DriverStatus::AuthFailed},
        {"stopped",
         [](SessionMachine& m, Replies& r) { return m.on_connection_ended(EndKind::Stopped, r); },
         Phase::Idle, DriverStatus::Stopped},
        {"recv_failed",
         [](SessionMachine& m, Replies& r) {
             return m.on_connection_ended(EndKind::RecvFailed, r);
         },
         Phase::Connecting, std::nullopt},
        {"send_failed",
         [](SessionMachine& m, Replies& r) {
             return m.on_connection_ended(EndKind::SendFailed, r);
         },
         Phase::Connecting, std::nullopt},
        {"unexpected",
         [](SessionMachine& m, Replies& r) {
             return m.on_connection_ended(EndKind::UnexpectedResponse, r);
         },
         Phase::Connecting, std::nullopt},
        {"restarted", [](SessionMachine& m, Replies&) { return m.on_idle_ended(true); },
         Phase::Connecting, std::nullopt},
        {"senders_gone", [](SessionMachine& m, Replies&) { return m.on_idle_ended(false); },
         Phase::Finished, std::nullopt},
    };
    // Each row starts from a fresh machine with retries on and one pending query under tag 1. A
    // row either ends Idle, where the caller sees "session ended" and the status is the given one,
    // or stays non-idle. In that case the status stays Connected and the caller stays pending,
    // even for resend_failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionMachine machine(true);
        Outbox out;
        Replies replies;
        Caller caller(1);
        ASSERT_EQ(verdict(machine.on_command(caller.run, out, replies)), "goes on");
        EXPECT_EQ(row.event(machine, replies), row.next);
        replies.deliver();
        if (row.idle_status) {
            EXPECT_EQ(machine.status(), *row.idle_status);
            EXPECT_EQ(caller.outcome(), "session ended");
        } else {
            EXPECT_EQ(machine.status(), DriverStatus::Connected);
            EXPECT_EQ(caller.outcome(), "pending");
        }
    }
}

// How a pending request comes to an end.
enum class Fate {
    Answered,          // its result arrives
    CallerGone,        // its reply slot is dropped, then the connection is re-made (retries on)
    ReconnectRetry,    // the connection is re-made with retries on
    ReconnectNoRetry,  // the connection is re-made with retries off
    Stopped,           // the session goes idle
};

struct FateCase {
    bool cancelled;  // a cancel for its GUID went out after it
    Fate fate;
    bool resent;          // the query is written again under its tag
    const char* outcome;  // what the caller sees
};

std::string fate_name(Fate fate) {
    switch (fate) {
        case Fate::Answered:
            return "Answered";
        case Fate::CallerGone:
            return "CallerGone";
        case Fate::ReconnectRetry:
            return "ReconnectRetry";
        case Fate::ReconnectNoRetry:
            return "ReconnectNoRetry";
        case Fate::Stopped:
            return "Stopped";
    }
    return "Unknown";
}

class RequestEnding : public ::testing::TestWithParam<FateCase> {};

TEST_P(RequestEnding, FollowsTheRuleOfItsFate) {
    const FateCase& c = GetParam();
    // Only the ReconnectNoRetry fate builds a machine with retries off. CallerGone and
    // ReconnectRetry both reconnect with retries on.
    const bool retry = c.fate != Fate::ReconnectNoRetry;
    SessionMachine machine(retry);
    Outbox out;
    Replies replies;
    Caller caller(7);
    ASSERT_EQ(verdict(machine.on_command(caller.run, out, replies)), "goes on");
    if (c.cancelled) {
        Command cancel = Cancel{proto::Guid{7}};
        ASSERT_EQ(verdict(machine.on_command(cancel, out, replies)), "goes on");
    }
    // The query took tag 1 and a cancel would take tag 2. This checks that the cancel left the
    // query itself pending.
    ASSERT_NE(machine.pending().find(1), nullptr);
    // Clearing the outbox here means frames_in sees only what the fate wrote, such as the resent
    // query.
    out.clear();

    switch (c.fate) {
        case Fate::Answered:
            answer(machine, result_for(1));
            break;
        case Fate::CallerGone:
            // Replacing the receiver drops the caller's end. On reconnect the machine therefore
            // does not resend this query, and pending ends up empty.
            caller.reply = {};
            ASSERT_TRUE(machine.on_reconnected(out, replies));
            break;
        case Fate::ReconnectRetry:
        case Fate::ReconnectNoRetry:
            ASSERT_TRUE(machine.on_reconnected(out, replies));
            break;
        case Fate::Stopped:
            machine.go_idle(DriverStatus::Stopped, replies);
            break;
    }
    const auto frames = frames_in(out);
    const std::vector<Sent> resent{{"query", 1}};
    EXPECT_EQ(frames, c.resent ? resent : std::vector<Sent>{});
    // For CallerGone, the receiver was replaced with an empty one, so there is no caller left to
    // check.
    if (c.fate != Fate::CallerGone) {
        // The machine only decides: its replies reach the caller once handed over.
        if (c.fate != Fate::Answered) {
            EXPECT_EQ(caller.outcome(), "pending");
        }
        replies.deliver();
        EXPECT_EQ(caller.outcome(), c.outcome);
    }
    // Only a resent request stays pending. Every other fate leaves the pending table empty.
    EXPECT_EQ(machine.pending().size(), c.resent ? 1u : 0u);
}

// A cancel changes none of the rules: the server decides what it means.
std::vector<FateCase> fate_cases() {
    std::vector<FateCase> cases;
    for (const bool cancelled : {false, true}) {
        // Each fate appears with and without a cancel and expects the same result both times.
        // ReconnectNoRetry reads "closed", because the caller's slot is dropped, while Stopped
        // reads "session ended", because a reply is delivered.
        cases.push_back({cancelled, Fate::Answered, false, "answered"});
        cases.push_back({cancelled, Fate::CallerGone, false, "closed"});
        cases.push_back({cancelled, Fate::ReconnectRetry, true, "pending"});
        cases.push_back({cancelled, Fate::ReconnectNoRetry, false, "closed"});
        cases.push_back({cancelled, Fate::Stopped, false, "session ended"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fates, RequestEnding, ::testing::ValuesIn(fate_cases()),
                         [](const ::testing::TestParamInfo<FateCase>& param) {
                             return std::string(param.param.cancelled ? "Cancelled_" : "") +
                                    fate_name(param.param.fate);
                         });

// A script of a busy connection; after each step the connection may be lost.
// The model says which requests must come back after the reconnect.
struct LossAtStep {
    std::size_t step;
    bool retry;
};

class ConnectionLoss : public ::testing::TestWithParam<LossAtStep> {};

TEST_P(ConnectionLoss, OnlyLiveUnansweredRequestsAreSentAgainWithTheirTags) {
    // loss_at is the number of script steps run before the connection is lost. 0 means none were
    // run, and 8 means all of them.
    const auto [loss_at, retry] = GetParam();
    SessionMachine machine(retry);
    Outbox out;
    Replies replies;
    std::map<std::uint64_t, Caller> callers;
    std::map<std::uint64_t, proto::Tag> tag_of;  // by GUID
    std::set<proto::Tag> live;                   // pending with a caller still there
    // The model mirrors the machine's tag counter: each run, ping and cancel takes the next tag,
    // but only runs enter live.
    proto::Tag last_tag = 0;

    const auto run = [&](std::uint64_t guid) {
        callers.emplace(guid, Caller(guid));
        ASSERT_EQ(verdict(machine.on_command(callers.at(guid).run, out, replies)), "goes on");
        tag_of[guid] = ++last_tag;
        live.insert(last_tag);
    };
    const std::vector<std::function<void()>> script = {
        [&] { run(1); },
        [&] { run(2); },
        [&] {
            ASSERT_EQ(verdict(machine.on_ping_due(out)), "goes on");
            // The ping uses a tag but is never resent, so it is counted and kept out of live.
            ++last_tag;
        },
        [&] {
            Command cancel = Cancel{proto::Guid{1}};
            ASSERT_EQ(verdict(machine.on_command(cancel, out, replies)), "goes on");
            ++last_tag;
        },
        [&] {
            callers.at(2).reply = {};
            // Caller 2 has gone, so its query must not be resent even though no answer came.
            live.erase(tag_of[2]);
        },
        [&] { run(3); },
        [&] {
            answer(machine, result_for(tag_of[3]));
            // The answer removes tag_of[3] from the machine's pending table, so the model drops it
            // from live as well.
            live.erase(tag_of[3]);
        },
        [&] { run(4); },
    };
    ASSERT_LE(loss_at, script.size());
    for (std::size_t i = 0; i < loss_at; ++i) script[i]();
    out.clear();

    ASSERT_TRUE(machine.on_reconnected(out, replies));
    replies.deliver();
    std::vector<Sent> expected;
    if (retry) {
        // std::set yields live tags in ascending order. For example, with all 8 steps run: guids 1
        // and 2 get tags 1 and 2, the ping takes 3, the cancel 4, guid 3 gets 5 and is answered,
        // and guid 4 gets 6. That leaves {1, 6}, and guid 1 is still live despite its cancel.
        for (const proto::Tag tag : live) expected.push_back({"query", tag});
    }
    EXPECT_EQ(frames_in(out), expected);
    EXPECT_EQ(machine.pending().size(), expected.size());
    for (auto& [guid, caller] : callers) {
        const proto::Tag tag = tag_of[guid];
        if (!live.contains(tag)) continue;
        // Without retries, every live caller's slot is closed on reconnect. With retries, they
        // stay pending for the resent query.
        EXPECT_EQ(caller.outcome(), retry ? "pending" : "closed") << "guid " << guid;
    }

    // Tags are never reused after a reconnect, and the rest of the script runs on.
    out.clear();
    ASSERT_EQ(verdict(machine.on_ping_due(out)), "goes on");
    // The first request after the reconnect takes last_tag + 1, which shows that the counter
    // carried on rather than restarting or reusing a tag.
    EXPECT_EQ(frames_in(out), (std::vector<Sent>{{"ping", last_tag + 1}}));
    out.clear();
    for (std::size_t i = loss_at; i < script.size(); ++i) {
        if (i == 6 && !live.contains(tag_of[3])) continue;  // answered before the loss
        script[i]();
    }
    // Whatever the loss point, going idle leaves nothing pending.
    machine.go_idle(DriverStatus::Stopped, replies);
    EXPECT_TRUE(machine.pending().empty());
}

std::vector<LossAtStep> loss_steps() {
    std::vector<LossAtStep> steps;
    for (const bool retry : {true, false}) {
        // Steps 0 to 8 inclusive give nine loss points for each retry setting, eighteen cases in
        // all.
        for (std::size_t step = 0; step <= 8; ++step) steps.push_back({step, retry});  // 8 steps
    }
    return steps;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ConnectionLoss, ::testing::ValuesIn(loss_steps()),
                         [](const ::testing::TestParamInfo<LossAtStep>& param) {
                             // Names read like "Retry_AfterStep3", one for each loss point and
                             // retry setting.
                             return std::string(param.param.retry ? "Retry" : "NoRetry") +
                                    "_AfterStep" + std::to_string(param.param.step);
                         });

}  // namespace
}  // namespace vorn::session
