// The exclusive borrow of an object whose use can really conflict: a
// ResultHandle read by an awaitable that may be suspended, a RowIter whose
// conversion may run Python code that advances it again.
//
// Put a BorrowFlag in the object's state and take a guard at the start of a
// method; the guard releases the borrow when it goes out of scope:
//     auto excl = ExclusiveBorrow::acquire(state.borrow);
//     if (!excl) return nullptr;    // RuntimeError "Already borrowed" is set
// Guards are movable, so an awaitable can keep one from its first drive until
// it finishes; whoever holds a guard must keep the owning object alive.
// acquire() sets a Python exception on refusal and so needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <optional>
#include <utility>

namespace vorn::py {

class BorrowFlag {
  public:
    // Atomic: a blocking get() holds the borrow while it waits without the GIL.
    bool try_exclusive() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }
    void release_exclusive() noexcept { taken_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> taken_{false};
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
