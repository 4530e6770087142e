// The authentication handshake without sockets: scripted server messages,
// and a loss injected at every step.
#include "session/core/handshake.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include "session/core/session_failure.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace vorn::session {
namespace {

using proto::ServerMessage;

// What the task reports after an action: a message read, the frame written,
// or the read or write lost.
struct Input {
    // Kind picks which handshake method the test calls: Message goes to on_message, Written to
    // on_written and Lost to on_lost. The message field is read only for Message.
    enum class Kind { Message, Written, Lost } kind;
    proto::TaggedServerMessage message;
};

// Builds a Message input from the tag and the server message.
Input message(proto::Tag tag, ServerMessage value) {
    return {Input::Kind::Message, {tag, std::move(value)}};
}
// Written and Lost carry no message, so their message field stays default-built.
const Input kWritten{Input::Kind::Written, {}};
const Input kLost{Input::Kind::Lost, {}};

// Renders an action in the form the expected lists use; a Write shows its tag and the three
// credential fields, so tag 5 with org, user and pwd gives "write auth 5 org/user/pwd".
std::string text(const Handshake::Action& action) {
    if (std::holds_alternative<Handshake::Read>(action)) return "read";
    if (std::holds_alternative<Handshake::Authenticated>(action)) return "authenticated";
    if (const auto* write = std::get_if<Handshake::Write>(&action)) {
        const auto& auth = std::get<proto::ClientMessage::Auth>(write->message.body);
        return "write auth " + std::to_string(static_cast<std::uint64_t>(write->message.tag)) +
               " " + std::string(auth.org) + "/" + std::string(auth.user) + "/" +
               std::string(auth.pwd);
    }
    // Any action that is not Read, Authenticated or Write is taken to be an Ending and is named by
    // the debug text of its SessionFailure context.
    const auto& ending = std::get<Ending>(action);
    return "end " + ending.report.current_context<SessionFailure>().debug();
}

struct HandshakeCase {
    std::string name;
    std::vector<Input> inputs;
    std::vector<std::string> expected;

    // Lets gtest print a parameter by its case name instead of dumping its bytes.
    friend void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }
};

class HandshakeTable : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTable, ActsInOrder) {
    // Credentials whose fields match the text in kReply below.
    const BasicAuth auth{"org", "user", "pwd"};
    Handshake handshake(auth);
    std::vector<std::string> actions;
    auto action = handshake.start();
    // Each input answers the action recorded just before it, so expected always holds one more
    // entry than inputs: the action that follows the last input.
    for (const Input& input : GetParam().inputs) {
        actions.push_back(text(action));
        // Once the handshake has ended or authenticated, no more input may be fed; a table row
        // with extra inputs stops here.
        ASSERT_FALSE(std::holds_alternative<Ending>(action) ||
                     std::holds_alternative<Handshake::Authenticated>(action))
            << "input after the end";
        // A loss can follow any action. The rows show that it becomes SendFailed while a Write is
        // pending and RecvFailed while a Read is pending.
        if (input.kind == Input::Kind::Lost) {
            action = handshake.on_lost(proto::ErrorReport::from_io(proto::IoError::other("gone")));
        } else if (input.kind == Input::Kind::Written) {
            // Written only fits after a Write, and a message only after a Read; these checks guard
            // the table rows themselves.
            ASSERT_TRUE(std::holds_alternative<Handshake::Write>(action));
            action = handshake.on_written();
        } else {
            ASSERT_TRUE(std::holds_alternative<Handshake::Read>(action));
            action = handshake.on_message(input.message);
        }
    }
    // Records the action the handshake reached after the last input.
    actions.push_back(text(action));
    EXPECT_EQ(actions, GetParam().expected);
}

// In the rows the reply to a challenge carries that challenge's tag, 5, and the three credentials.
const std::string kReply = "write auth 5 org/user/pwd";

INSTANTIATE_TEST_SUITE_P(
    Steps, HandshakeTable,
    ::testing::Values(
        HandshakeCase{"authenticated",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten,
                       message(5, {ServerMessage::AuthSuccess{}})},
                      {"read", kReply, "read", "authenticated"}},
        // A loss at each step ends the attempt as that step's failure.
        HandshakeCase{"lost_before_the_challenge", {kLost}, {"read", "end RecvFailed"}},
        HandshakeCase{"lost_while_replying",
                      {message(5, {ServerMessage::AuthChallenge{}}), kLost},
                      {"read", kReply, "end SendFailed"}},
        HandshakeCase{"lost_before_the_answer",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten, kLost},
                      {"read", kReply, "read", "end RecvFailed"}},
        // The server speaks first, with a challenge.
        HandshakeCase{"first_message_not_a_challenge",
                      {message(1, {ServerMessage::Pong{}})},
                      {"read", "end UnexpectedResponse(\"auth challenge\")"}},
        HandshakeCase{"first_message_an_error",
                      {message(1, {ServerMessage::Error{}})},
                      {"read", "end UnexpectedResponse(\"auth challenge\")"}},
        // The answer decides.
        HandshakeCase{"credentials_refused",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten,
                       message(5, {ServerMessage::Error{}})},
                      {"read", kReply, "read", "end SessionFailure(AuthFailed)"}},
        HandshakeCase{"success_under_another_tag",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten,
                       message(6, {ServerMessage::AuthSuccess{}})},
                      {"read", kReply, "read", "end UnexpectedResponse(\"auth_success\")"}},
        HandshakeCase{"a_second_challenge",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten,
                       message(5, {ServerMessage::AuthChallenge{}})},
                      {"read", kReply, "read", "end UnexpectedResponse(\"auth_challenge\")"}},
        HandshakeCase{"a_pong_for_an_answer",
                      {message(5, {ServerMessage::AuthChallenge{}}), kWritten,
                       message(5, {ServerMessage::Pong{}})},
                      {"read", kReply, "read", "end UnexpectedResponse(\"pong\")"}}),
    [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace vorn::session
