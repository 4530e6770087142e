// The process-wide runtime that runs every session: one io_context driven by
// exactly one worker thread. It is created on first use and never shut down.
//
// A child made by fork() has no worker thread, so the runtime it inherits can
// never run: the child starts a new generation, abandons that runtime (it is
// neither run nor destroyed) and makes a fresh one on first use. Objects tied
// to an older generation must not be touched in the child; see
// CommandSender and abandon().
#pragma once

#include "session/sync/doorbell.hpp"

#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace vorn::session {

class Runtime {
  public:
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::io_context::executor_type executor() { return context_.get_executor(); }
    // How other threads wake notifiers on the worker.
    Doorbell& doorbell() { return doorbell_; }
    // True on the worker thread, where session tasks and reply callbacks run.
    bool in_worker() const;

  private:
    friend Runtime& runtime();
    Runtime();
    // Never called: the runtime is leaked so that no session outlives it.
    ~Runtime() = default;

    // At process exit the worker is halted (not destroyed) before static
    // objects it may touch are torn down; bounded, since a callback may be
    // stuck waiting for an interpreter that is finalizing.
    static void halt_at_exit();
    void halt();

    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    Doorbell doorbell_{context_};
    std::atomic<std::thread::id> worker_id_{};
    std::mutex halt_mutex_;
    std::condition_variable halted_cv_;
    bool halted_ = false;
    std::thread worker_;
};

// The runtime of this process, created on the first call from any thread
// (and again on the first call in a forked child).
Runtime& runtime();

// Starts at 0 and grows by one in every child made by fork().
std::uint64_t runtime_generation();

// Leaves an object of an older generation for good: its destructor would
// lock mutexes that a parent's thread may have held at the fork, or wake the
// abandoned runtime. Moving must touch only the object's own members.
template <class T>
void abandon(T&& object) {
    static_cast<void>(new std::decay_t<T>(std::forward<T>(object)));
}

}  // namespace vorn::session
