// GCC 12 reports a false null dereference inside Asio's reactor once the
// blocking connect and accept are inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "session/net/timed_reader.hpp"
#include "scaled_bound.hpp"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <optional>

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

class TimedReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }

    // Starts one read that stores its outcome and stops the context (the
    // idle timer may still be armed), cancelled through `slot`.
    void start_read(TimedReader& reader, std::optional<ReadOutcome>& outcome,
                    asio::cancellation_slot slot = {}) {
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                auto got = co_await reader.read_some(buffer);
                outcome = got;
                ctx.stop();
            },
            asio::bind_cancellation_slot(slot, asio::detached));
    }

    // Runs one read to completion, bounded in time.
    ReadOutcome read_once(TimedReader& reader) {
        std::optional<ReadOutcome> outcome;
        start_read(reader, outcome);
        ctx.restart();
        ctx.run_for(test::bound(3s));
        EXPECT_TRUE(outcome);
        return outcome.value_or(ReadOutcome{asio::error::operation_aborted, 0});
    }

    asio::io_context ctx;
    tcp::socket client{ctx};
    tcp::socket server{ctx};
    std::array<std::byte, 16> buffer{};
};

TEST_F(TimedReaderTest, SilentPeerFailsWithIdleTimeout) {
    TimedReader reader(client, Duration::from_millis(50));
    const auto started = Clock::now();
    const auto outcome = read_once(reader);
    EXPECT_EQ(outcome.error, idle_timeout_error());
    EXPECT_EQ(outcome.error.message(), "idle timeout");
    EXPECT_GE(Clock::now() - started, 50ms);
}

TEST_F(TimedReaderTest, BytesThatArrivedAreDeliveredEvenAfterTheDeadline) {
    asio::write(server, asio::buffer("abc", 3));
    client.wait(tcp::socket::wait_read);     // the bytes are here before the reader exists
    TimedReader reader(client, Duration{});  // deadline already passed
    const auto first = read_once(reader);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.bytes, 3u);
    // Nothing more: now the passed deadline counts.
    EXPECT_EQ(read_once(reader).error, idle_timeout_error());
}

TEST_F(TimedReaderTest, EndOfStreamIsNotATimeout) {
    server.close();
    TimedReader reader(client, Duration::from_secs(30));
    const auto outcome = read_once(reader);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.bytes, 0u);
}

TEST_F(TimedReaderTest, NeverMeansNever) {
    // A keep-alive of 10^18 seconds saturates instead of overflowing into the past.
    TimedReader reader(client, Duration::from_secs(1'000'000'000'000'000'000));
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer later(ctx, 30ms);
            co_await later.async_wait(asio::use_awaitable);
            asio::write(server, asio::buffer("z", 1));
        },
        asio::detached);
    const auto outcome = read_once(reader);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.bytes, 1u);
}

TEST_F(TimedReaderTest, EveryDeliveredByteMovesTheDeadline) {
    // Bytes every 20 ms for well over the 80 ms time-out, then silence: the
    // time-out counts from the last byte, not from the first wait.
    TimedReader reader(client, Duration::from_millis(80));
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(ctx);
            for (int i = 0; i < 10; ++i) {
                tick.expires_after(20ms);
                co_await tick.async_wait(asio::use_awaitable);
                asio::write(server, asio::buffer("x", 1));
            }
        },
        asio::detached);
    const auto started = Clock::now();
    for (int i = 0; i < 10; ++i) {
        const auto outcome = read_once(reader);
        ASSERT_FALSE(outcome.error) << "read " << i;
        ASSERT_EQ(outcome.bytes, 1u);
    }
    const auto last_byte = Clock::now();
    EXPECT_GE(last_byte - started, 150ms);
    EXPECT_EQ(read_once(reader).error, idle_timeout_error());
    EXPECT_GE(Clock::now() - last_byte, 80ms);
}

TEST_F(TimedReaderTest, CancellingTheCallerEndsAWaitingRead) {
    TimedReader reader(client, Duration::from_secs(30));
    asio::cancellation_signal cancel;
    std::optional<ReadOutcome> outcome;
    start_read(reader, outcome, cancel.slot());
    ctx.run_for(20ms);
    ASSERT_FALSE(outcome);  // waiting for bytes
    cancel.emit(asio::cancellation_type::terminal);
    ctx.restart();
    ctx.run_for(1s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, asio::error::operation_aborted);
    // The bytes that come later are still there for the next read.
    asio::write(server, asio::buffer("ok", 2));
    const auto next = read_once(reader);
    EXPECT_FALSE(next.error);
    EXPECT_EQ(next.bytes, 2u);
}

}  // namespace
}  // namespace vorn::session
