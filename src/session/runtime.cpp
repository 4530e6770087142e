#include "session/runtime.hpp"

#include "proto/fatal.hpp"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <exception>

namespace vorn::session {

Runtime::Runtime() : work_(asio::make_work_guard(context_)) {
    worker_ = std::thread([this] {
        worker_id_.store(std::this_thread::get_id());
        try {
            context_.run();
        } catch (abi::__forced_unwind&) {
            throw;  // the thread is being ended: let it
        } catch (const std::exception& e) {
            proto::fatal(e.what());
        } catch (...) {
            proto::fatal("unknown exception on the runtime worker");
        }
        std::lock_guard lock(halt_mutex_);
        halted_ = true;
        halted_cv_.notify_all();
    });
    // Store the id from this side too, so in_worker() is right even before the
    // worker has been scheduled for the first time.
    worker_id_.store(worker_.get_id());
    // The thread lives as long as the process; nobody joins it.
    worker_.detach();
}

void Runtime::halt() {
    if (in_worker()) return;
    context_.stop();
    std::unique_lock lock(halt_mutex_);
    halted_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return halted_; });
}

bool Runtime::in_worker() const {
    return worker_id_.load() == std::this_thread::get_id();
}

namespace {
Runtime* g_instance = nullptr;
}  // namespace

void Runtime::halt_at_exit() {
    g_instance->halt();
}

Runtime& runtime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_instance = new Runtime();
        std::atexit(&Runtime::halt_at_exit);
    });
    return *g_instance;
}

}  // namespace vorn::session
