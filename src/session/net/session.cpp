/*
 * Checks the configuration and wires a command channel, a direct lane and a dispatch notifier into
 * one session task. The task is spawned on the shared runtime, and the sender is returned at once.
 * Exceptions escaping the task are reported through proto::fatal.
 */
#include "session/net/session.hpp"

#include "proto/fatal.hpp"
#include "session/net/runtime.hpp"
#include "session/net/session_task.hpp"

#include <asio/co_spawn.hpp>

#include <exception>

namespace vorn::session {

namespace {

asio::awaitable<void> run_task(std::unique_ptr<SessionTask> task) {
    co_await task->run();
}

}  // namespace

StartResult start_session(const SessionConfig& config) {
    if (config.hosts.empty()) return kNoHosts;
    if (!config.auth) return kNoAuth;
    // Written so that NaN fails too.
    if (!(config.connect_backoff_factor >= 1.0)) return kBadBackoffFactor;

    auto& rt = runtime();
    const asio::any_io_executor ex = rt.executor();
    auto wake_dispatch = std::make_shared<Notifier>(ex);
    // The ring closure keeps only a weak reference, so senders on other threads never extend the
    // notifier's lifetime beyond the task's.
    std::weak_ptr<Notifier> weak_wake = wake_dispatch;
    // Senders live on any thread; the notifier lives on the worker.
    const auto ring = [&bell = rt.doorbell(), weak_wake] { bell.ring(weak_wake); };
    auto [sender, receiver] = make_mpsc<Command>(kCommandQueueCapacity, ring);
    // The same ring serves both queued commands and a lane caller that left work for the worker.
    auto lane = std::make_shared<DirectLane>(ring);
    auto task = std::make_unique<SessionTask>(config, std::move(receiver), std::move(wake_dispatch),
                                              lane, ex);
    // The completion handler rethrows only to recover an exception's message for proto::fatal.
    asio::co_spawn(ex, run_task(std::move(task)), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            proto::fatal(e.what());
        } catch (...) {
            proto::fatal("session task failed");
        }
    });
    return CommandSender(std::move(sender), std::move(lane));
}

}  // namespace vorn::session
