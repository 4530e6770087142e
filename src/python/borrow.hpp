// Borrow state of a Python-visible object: any number of shared borrows for
// reading methods, or one exclusive borrow for changing ones.
//
// Put a BorrowFlag in the object's state and take a guard at the start of a
// method; the guard releases the borrow when it goes out of scope:
//     auto guard = SharedBorrow::acquire(state.borrow);
//     if (!guard) return nullptr;   // RuntimeError "Already mutably borrowed" is set
//     auto excl = ExclusiveBorrow::acquire(state.borrow);
//     if (!excl) return nullptr;    // RuntimeError "Already borrowed" is set
// Guards are movable, so an awaitable can keep one from its first drive until
// it finishes; whoever holds a guard must keep the owning object alive.
// acquire() sets a Python exception on refusal and so needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace vorn::py {

class BorrowFlag {
  public:
    // Counters are atomic and updated with compare-and-swap: objects may be
    // used from several Python threads while one of them waits without the GIL.
    bool try_shared() noexcept {
        std::intptr_t cur = state_.load(std::memory_order_relaxed);
        while (cur != kExclusive) {
            if (state_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

    bool try_exclusive() noexcept {
        std::intptr_t expected = 0;
        return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

  private:
    static constexpr std::intptr_t kExclusive = -1;
    std::atomic<std::intptr_t> state_{0};
};

class SharedBorrow {
  public:
    static std::optional<SharedBorrow> acquire(BorrowFlag& flag) {
        if (!flag.try_shared()) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return std::nullopt;
        }
        return SharedBorrow(flag);
    }
    SharedBorrow(SharedBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::exchange(other.flag_, nullptr);
        }
        return *this;
    }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    ~SharedBorrow() { release(); }

    void release() noexcept {
        if (flag_ != nullptr) std::exchange(flag_, nullptr)->release_shared();
    }

  private:
    explicit SharedBorrow(BorrowFlag& flag) noexcept : flag_(&flag) {}
    BorrowFlag* flag_;
};

class ExclusiveBorrow {
  public:
    static std::optional<ExclusiveBorrow> acquire(BorrowFlag& flag) {
        if (!flag.try_exclusive()) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return std::nullopt;
        }
        return ExclusiveBorrow(flag);
    }
    ExclusiveBorrow(ExclusiveBorrow&& other) noexcept
        : flag_(std::exchange(other.flag_, nullptr)) {}
    ExclusiveBorrow& operator=(ExclusiveBorrow&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::exchange(other.flag_, nullptr);
        }
        return *this;
    }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() { release(); }

    void release() noexcept {
        if (flag_ != nullptr) std::exchange(flag_, nullptr)->release_exclusive();
    }

  private:
    explicit ExclusiveBorrow(BorrowFlag& flag) noexcept : flag_(&flag) {}
    BorrowFlag* flag_;
};

}  // namespace vorn::py
