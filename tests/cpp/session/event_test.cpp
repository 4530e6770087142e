/*
 * Checks the text debug_event gives for a command, a ping and a received tagged server message,
 * matching the forms the trace log shows.
 */
#include "session/net/event.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace vorn::session {
namespace {

TEST(DebugForms, EventsPrintAsTheTraceLogShowsThem) {
    EXPECT_EQ(debug_event(Event{Command{Stop{}}}), "Command(Stop)");
    EXPECT_EQ(debug_event(Event{Ping{}}), "Ping");
    auto pong = std::make_unique<proto::TaggedServerMessage>();
    pong->tag = proto::make_tag(0, 1);  // 2^64: the whole 128 bits are printed
    pong->message.value = proto::ServerMessage::Pong{};
    // The Receive form nests the message's own form, with the tag first and then the variant's
    // name.
    EXPECT_EQ(debug_event(Event{Receive{std::move(pong)}}),
              "Receive(TaggedServerMessage(18446744073709551616, Pong))");
}

}  // namespace
}  // namespace vorn::session
