#include "session/net/runtime.hpp"

#include "proto/fatal.hpp"
#include "proto/forced_unwind.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <exception>

namespace vorn::session {

Runtime::Runtime() : work_(asio::make_work_guard(context_)) {
    worker_ = std::thread([this] {
        worker_id_.store(std::this_thread::get_id());
        try {
            context_.run();
        } catch (const std::exception& e) {
            proto::fatal(e.what());
        } catch (...) {
            rethrow_if_forced_unwind();  // the thread is being ended: let it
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

// Held across fork() by the atfork handlers, so a child never inherits it
// locked by a thread that is half-way through creating a runtime.
std::mutex g_create_mutex;
std::atomic<Runtime*> g_instance{nullptr};
std::atomic<std::uint64_t> g_generation{0};

void lock_before_fork() {
    g_create_mutex.lock();
}

void unlock_in_parent() {
    g_create_mutex.unlock();
}

void start_generation_in_child() {
    g_create_mutex.unlock();
    g_instance.store(nullptr);  // the parent's runtime is abandoned
    g_generation.fetch_add(1);
}

}  // namespace

void Runtime::halt_at_exit() {
    if (Runtime* instance = g_instance.load()) instance->halt();
}

Runtime& runtime() {
    if (Runtime* instance = g_instance.load(std::memory_order_acquire)) return *instance;
    std::lock_guard lock(g_create_mutex);
    Runtime* instance = g_instance.load();
    if (instance == nullptr) {
        // Registered once: both are inherited by every child.
        static const bool hooks = [] {
            pthread_atfork(&lock_before_fork, &unlock_in_parent, &start_generation_in_child);
            std::atexit(&Runtime::halt_at_exit);
            return true;
        }();
        static_cast<void>(hooks);
        instance = new Runtime();
        g_instance.store(instance, std::memory_order_release);
    }
    return *instance;
}

std::uint64_t runtime_generation() {
    return g_generation.load();
}

}  // namespace vorn::session
