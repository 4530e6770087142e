#include "session/core/command.hpp"

#include "session/core/session_failure.hpp"

#include <gtest/gtest.h>

namespace vorn::session {
namespace {

TEST(DebugForms, CommandsPrintAsTheTraceLogShowsThem) {
    auto [tx, rx] = make_oneshot<proto::MultiResult>();
    auto [status_tx, status_rx] = make_oneshot<DriverStatus>();
    const Command run = session::Run{proto::Query{"say \"hi\"\n", proto::Guid{42}}, std::move(tx)};
    EXPECT_EQ(
        debug_command(run),
        "Run(Query { guid: Guid(42), sql: \"say \\\"hi\\\"\\n\" }, Sender { complete: false })");
    EXPECT_EQ(debug_command(Command{Cancel{proto::Guid{7}}}), "Cancel(Guid(7))");
    EXPECT_EQ(debug_command(Command{Status{std::move(status_tx)}}),
              "Status(Sender { complete: false })");
}

TEST(SessionFailure, DisplayAndDebugForms) {
    struct Case {
        SessionFailure failure;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {SessionFailure::fatal(DriverStatus::AuthFailed), "Session failure: AuthFailed",
         "SessionFailure(AuthFailed)"},
        {SessionFailure::stop(), "Session stopped externally", "Stop"},
        {SessionFailure::connect_failed(), "Connect failed", "ConnectFailed"},
        {SessionFailure::recv_failed(), "Recv failed", "RecvFailed"},
        {SessionFailure::send_failed(), "Send failed", "SendFailed"},
        {SessionFailure::unexpected("auth challenge"),
         "Unexpected response message: auth challenge", "UnexpectedResponse(\"auth challenge\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.display(), c.display);
        EXPECT_EQ(c.failure.debug(), c.debug);
    }
}

TEST(SessionEnded, IsOneClientErrorPart) {
    const auto result = session_ended_result();
    ASSERT_EQ(result.parts.size(), 1u);
    const auto* error = std::get_if<proto::QueryError>(&result.parts[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->display(), "Client error: Session ended (gracefully or not)");
}

}  // namespace
}  // namespace vorn::session
