// The process-wide runtime that runs every session: one io_context driven by
// exactly one worker thread. It is created on first use and never shut down.
#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorn::session {

class Runtime {
  public:
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::io_context::executor_type executor() { return context_.get_executor(); }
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
    std::atomic<std::thread::id> worker_id_{};
    std::mutex halt_mutex_;
    std::condition_variable halted_cv_;
    bool halted_ = false;
    std::thread worker_;
};

// The runtime, created under a once-flag on the first call from any thread.
Runtime& runtime();

}  // namespace vorn::session
