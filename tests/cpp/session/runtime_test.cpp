#include "session/runtime.hpp"

#include "session/command_sender.hpp"
#include "session/oneshot.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vorn::session {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, OneWorkerSharedByEveryThread) {
    Runtime* seen_elsewhere = nullptr;
    std::thread([&] { seen_elsewhere = &runtime(); }).join();
    EXPECT_EQ(seen_elsewhere, &runtime());
    EXPECT_FALSE(runtime().in_worker());
    std::promise<bool> on_worker;
    asio::post(runtime().context(), [&] { on_worker.set_value(runtime().in_worker()); });
    auto result = on_worker.get_future();
    ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(Runtime, AwaitableFormsCompleteInsideTheRuntime) {
    std::mutex mutex;
    std::condition_variable arrived;
    int wakes = 0;
    auto [sender, receiver] = make_mpsc<Command>(1, [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        arrived.notify_all();
    });
    CommandSender commands(std::move(sender));
    Command first = Stop{};
    ASSERT_EQ(commands.try_send(first), SendResult::Sent);

    auto [tx, rx] = make_oneshot<int>();
    std::promise<std::pair<std::optional<int>, bool>> done;
    asio::co_spawn(
        runtime().context(),
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            auto value = co_await rx.async_wait(asio::use_awaitable);
            // The queue is full: this waits for room.
            Command next = Restart{};
            const bool sent = co_await commands.send(std::move(next));
            done.set_value({value, sent});
        },
        [](std::exception_ptr) {});
    std::thread([tx = std::move(tx)]() mutable { tx.send(5); }).join();

    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 3s, [&] { return wakes >= 1; }));
    }
    // The waiting send is handed the slot this take frees, or finds it free.
    std::optional<Command> taken;
    ASSERT_EQ(receiver.try_recv(taken), MpscReceiver<Command>::Status::Item);
    auto outcome = done.get_future();
    ASSERT_EQ(outcome.wait_for(3s), std::future_status::ready);
    ASSERT_EQ(receiver.try_recv(taken), MpscReceiver<Command>::Status::Item);
    EXPECT_TRUE(std::holds_alternative<Restart>(*taken));
    const auto [value, sent] = outcome.get();
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace vorn::session
