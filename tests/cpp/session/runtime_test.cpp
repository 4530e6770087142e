#include "session/net/runtime.hpp"

#include "scaled_bound.hpp"
#include "session/net/command_sender.hpp"
#include "session/sync/notifier.hpp"
#include "session/sync/oneshot.hpp"

#include <gtest/gtest.h>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::session {
namespace {

using namespace std::chrono_literals;

// The slot's value, awaited inside the runtime: the completion is posted to
// the awaiting coroutine's executor.
template <class T>
asio::awaitable<std::optional<T>> wait_on_runtime(OneshotReceiver<T>& rx) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [&rx](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            rx.on_ready([&rx, shared] {
                asio::post(asio::get_associated_executor(*shared), [&rx, shared] {
                    std::optional<T> value;
                    rx.try_take(value);
                    std::move (*shared)(std::move(value));
                });
            });
        },
        asio::use_awaitable);
}

TEST(Runtime, OneWorkerSharedByEveryThread) {
    Runtime* seen_elsewhere = nullptr;
    std::thread([&] { seen_elsewhere = &runtime(); }).join();
    EXPECT_EQ(seen_elsewhere, &runtime());
    EXPECT_FALSE(runtime().in_worker());
    std::promise<bool> on_worker;
    asio::post(runtime().context(), [&] { on_worker.set_value(runtime().in_worker()); });
    auto result = on_worker.get_future();
    ASSERT_EQ(result.wait_for(test::bound(3s)), std::future_status::ready);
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
            auto value = co_await wait_on_runtime(rx);
            // The queue is full: this waits for room.
            Command next = Restart{};
            const bool sent = co_await commands.send(std::move(next));
            done.set_value({value, sent});
        },
        [](std::exception_ptr) {});
    std::thread([tx = std::move(tx)]() mutable { tx.send(5); }).join();

    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, test::bound(3s), [&] { return wakes >= 1; }));
    }
    // The waiting send is handed the slot this take frees, or finds it free.
    std::optional<Command> taken;
    ASSERT_EQ(receiver.try_recv(taken), MpscReceiver<Command>::Status::Item);
    auto outcome = done.get_future();
    ASSERT_EQ(outcome.wait_for(test::bound(3s)), std::future_status::ready);
    ASSERT_EQ(receiver.try_recv(taken), MpscReceiver<Command>::Status::Item);
    EXPECT_TRUE(std::holds_alternative<Restart>(*taken));
    const auto [value, sent] = outcome.get();
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(sent);
}

// What a forked child finds: a sender of the parent's runtime answers as a
// stopped session without touching its queue, and a new runtime runs.
int check_in_child(CommandSender inherited, Runtime* parent_runtime, std::uint64_t parent_gen) {
    alarm(static_cast<unsigned>(test::bound(10s).count()));
    if (runtime_generation() != parent_gen + 1) return 1;
    auto [status_tx, status_rx] = make_oneshot<DriverStatus>();
    if (!inherited.send_blocking(Status{std::move(status_tx)})) return 2;
    if (status_rx.wait() != DriverStatus::Stopped) return 3;
    auto [run_tx, run_rx] = make_oneshot<proto::MultiResult>();
    Command run = Run{*proto::make_query("SELECT 1"), std::move(run_tx)};
    if (inherited.try_send(run) != SendResult::Sent) return 4;
    auto reply = run_rx.wait();
    if (!reply || reply->parts.size() != 1) return 5;
    CommandSender copy = inherited;  // copies and drops never lock the old queue
    if (&runtime() == parent_runtime) return 6;
    std::promise<bool> on_worker;
    asio::post(runtime().context(), [&] { on_worker.set_value(runtime().in_worker()); });
    auto ran = on_worker.get_future();
    if (ran.wait_for(test::bound(3s)) != std::future_status::ready || !ran.get()) return 7;
    return 0;
}

TEST(Runtime, DoorbellWakesEveryNotifierRungFromOtherThreads) {
    // Rings from several threads, many before the worker answers, some for
    // notifiers already gone: each live notifier is woken on the worker.
    constexpr int kNotifiers = 4;
    std::vector<std::shared_ptr<Notifier>> notifiers;
    for (int i = 0; i < kNotifiers; ++i) {
        notifiers.push_back(std::make_shared<Notifier>(runtime().executor()));
    }
    std::vector<std::promise<bool>> woken(kNotifiers);
    for (int i = 0; i < kNotifiers; ++i) {
        asio::co_spawn(
            runtime().context(),
            [notifier = notifiers[i], &woken, i]() -> asio::awaitable<void> {
                const bool notified = co_await notifier->wait();
                woken[i].set_value(notified && runtime().in_worker());
            },
            [](std::exception_ptr) {});
    }
    std::weak_ptr<Notifier> gone = std::make_shared<Notifier>(runtime().executor());
    std::vector<std::thread> ringers;
    for (int t = 0; t < 2; ++t) {
        ringers.emplace_back([&, t] {
            for (int i = t; i < kNotifiers; i += 2) {
                runtime().doorbell().ring(gone);
                runtime().doorbell().ring(notifiers[i]);
            }
        });
    }
    for (auto& thread : ringers) thread.join();
    for (int i = 0; i < kNotifiers; ++i) {
        auto result = woken[i].get_future();
        ASSERT_EQ(result.wait_for(test::bound(3s)), std::future_status::ready) << i;
        EXPECT_TRUE(result.get()) << i;
    }
}

TEST(Runtime, DoorbellAnswersEveryRoundOfRings) {
    // The worker answers a ring and waits again; a ring that lands between
    // its read and its next wait must still wake it. Each round rings once
    // (twice on odd rounds) only after the previous round was answered.
    constexpr int kRounds = 3000;
    auto notifier = std::make_shared<Notifier>(runtime().executor());
    std::mutex mutex;
    std::condition_variable answered;
    int rounds_seen = 0;
    bool done = false;
    asio::co_spawn(
        runtime().context(),
        [&, notifier]() -> asio::awaitable<void> {
            while (co_await notifier->wait()) {
                std::lock_guard lock(mutex);
                if (++rounds_seen == kRounds) break;
                answered.notify_all();
            }
            std::lock_guard lock(mutex);
            done = true;
            answered.notify_all();
        },
        [](std::exception_ptr) {});
    for (int round = 0; round < kRounds; ++round) {
        runtime().doorbell().ring(notifier);
        if (round % 2 == 1) runtime().doorbell().ring(notifier);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            answered.wait_for(lock, test::bound(3s), [&] { return rounds_seen > round || done; }))
            << "round " << round << " was never answered";
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, test::bound(3s), [&] { return done; }));
}

TEST(Runtime, ForkedChildStartsAFreshRuntime) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    // The parent's worker has run a handler, so it is idle at the fork, past
    // its start-up. A worker still starting may hold the allocator's lock at
    // that moment, and GCC 12's ASan does not take that lock around fork: the
    // child would wait on it for ever.
    std::promise<void> warm;
    asio::post(runtime().context(), [&] { warm.set_value(); });
    ASSERT_EQ(warm.get_future().wait_for(test::bound(3s)), std::future_status::ready);
    Runtime* parent_runtime = &runtime();
    const std::uint64_t parent_gen = runtime_generation();
    auto [sender, receiver] = make_mpsc<Command>(1, [] {});
    CommandSender commands(std::move(sender));
    // The queue is full: a child that used it would wait for ever.
    Command first = Stop{};
    ASSERT_EQ(commands.try_send(first), SendResult::Sent);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(check_in_child(std::move(commands), parent_runtime, parent_gen));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(runtime_generation(), parent_gen);
    EXPECT_EQ(&runtime(), parent_runtime);
}

}  // namespace
}  // namespace vorn::session
