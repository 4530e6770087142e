// Thread-safe wake-up of asyncio futures.
#include "loop_waker.hpp"

#include <pthread.h>
#include <asio/post.hpp>

#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "gil.hpp"
#include "interned_name.hpp"
#include "py_ref.hpp"
#include "python_compat.hpp"
#include "session/net/runtime.hpp"

namespace vorn::py {
namespace {

// Made by the first arm(), before any armed wake-up can run.
InternedName g_call_soon_threadsafe{"call_soon_threadsafe"};
InternedName g_done{"done"};
InternedName g_set_result{"set_result"};

// Per loop, the list of futures that a scheduled call_soon_threadsafe is
// still to resolve: later wake-ups for that loop join the list instead of
// scheduling another call, which would write to the loop's self-pipe again.
// The loop is held weakly, so a loop closed before the call ran is not kept
// alive; only touched with the GIL.
struct ScheduledBatch {
    PyObject* loop_ref;  // a weak reference to the loop
    PyObject* futures;   // the list handed to call_soon_threadsafe
};

std::vector<ScheduledBatch>& scheduled_batches() {
    static auto* batches = new std::vector<ScheduledBatch>;  // used until the process ends
    return *batches;
}

void release(ScheduledBatch& batch) {
    Py_DECREF(batch.loop_ref);
    Py_DECREF(batch.futures);
}

// The list still to be resolved for `loop` (borrowed), or nullptr; entries
// of loops that are gone are dropped on the way. Entries are taken out before
// their references are released: a release may run Python code, and with it
// another thread's delivery.
PyObject* scheduled_futures_of(PyObject* loop) {
    auto& batches = scheduled_batches();
    std::vector<ScheduledBatch> gone;
    PyObject* found = nullptr;
    for (std::size_t i = 0; i < batches.size();) {
        PyObject* target = weakref_target(batches[i].loop_ref);
        if (target == nullptr) {
            gone.push_back(batches[i]);
            batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (target == loop) found = batches[i].futures;
        Py_DECREF(target);  // back to the count it had: nothing is freed here
        ++i;
    }
    if (!gone.empty()) {
        if (found != nullptr) Py_INCREF(found);
        for (ScheduledBatch& batch : gone) release(batch);
        // Only a list that is still scheduled may be joined.
        if (found != nullptr) {
            bool still = false;
            for (const ScheduledBatch& batch : batches) still = still || batch.futures == found;
            Py_DECREF(found);
            if (!still) found = nullptr;
        }
    }
    return found;
}

// Takes `futures` out of the scheduled lists: its call runs, or failed.
void unschedule(PyObject* futures) {
    auto& batches = scheduled_batches();
    for (auto it = batches.begin(); it != batches.end(); ++it) {
        if (it->futures != futures) continue;
        ScheduledBatch batch = *it;
        batches.erase(it);
        release(batch);
        return;
    }
}

// Runs on the loop's thread: sets each future's result unless it is done
// already (the loop may have cancelled it meanwhile).
PyObject* resolve_futures(PyObject*, PyObject* futures) {
    // From here on, wake-ups schedule a call of their own.
    unschedule(futures);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(futures); ++i) {
        PyObject* future = PyList_GET_ITEM(futures, i);
        PyRef done = PyRef::steal(PyObject_CallMethodNoArgs(future, g_done.get()));
        if (!done) return nullptr;
        const int is_done = PyObject_IsTrue(done.get());
        if (is_done < 0) return nullptr;
        if (is_done == 0) {
            PyRef res =
                PyRef::steal(PyObject_CallMethodOneArg(future, g_set_result.get(), Py_None));
            if (!res) return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef resolve_futures_def = {"_resolve_futures", resolve_futures, METH_O, nullptr};

PyObject* resolve_futures_helper() {
    static PyObject* helper = nullptr;  // process-wide; created under the GIL
    if (helper == nullptr) helper = PyCFunction_New(&resolve_futures_def, nullptr);
    return helper;
}

// A wake-up that is due: owned references, moved around without the GIL.
struct DueWake {
    PyObject* loop;
    PyObject* future_ref;  // a weak reference to the future, or the future itself
    bool weak;
};

// With the GIL: asks `loop` to resolve `futures`. The list is noted as
// scheduled before the call, which runs Python code: the loop's thread may
// take the GIL and run the resolution before the call returns.
void schedule(PyObject* loop, PyObject* helper, PyObject* futures) {
    PyObject* loop_ref = PyWeakref_NewRef(loop, nullptr);
    if (loop_ref != nullptr) {
        scheduled_batches().push_back(ScheduledBatch{loop_ref, Py_NewRef(futures)});
    } else {
        PyErr_Clear();  // each delivery to this loop then schedules its own call
    }
    PyRef res = PyRef::steal(
        PyObject_CallMethodObjArgs(loop, g_call_soon_threadsafe.get(), helper, futures, nullptr));
    if (!res) unschedule(futures);
}

// With the GIL: one call_soon_threadsafe per loop resolves all of that loop's
// futures, or none when one is scheduled already and has not run yet; every
// reference in `due` is released.
void deliver(std::vector<DueWake>& due) {
    PyObject* helper = resolve_futures_helper();
    for (std::size_t i = 0; i < due.size(); ++i) {
        PyObject* loop = due[i].loop;
        if (loop == nullptr) continue;  // delivered with an earlier loop
        PyRef futures = PyRef::steal(PyList_New(0));
        for (std::size_t j = i; j < due.size(); ++j) {
            if (due[j].loop != loop) continue;
            PyRef future = due[j].weak ? PyRef::steal(weakref_target(due[j].future_ref))
                                       : PyRef::borrow(due[j].future_ref);
            if (future && futures && PyList_Append(futures.get(), future.get()) < 0)
                futures.reset();
            Py_DECREF(due[j].future_ref);
            if (j != i) Py_DECREF(due[j].loop);
            due[j].loop = nullptr;
        }
        if (futures && helper != nullptr && PyList_GET_SIZE(futures.get()) > 0) {
            // On the loop's own thread (a turn handed on while the loop runs)
            // the futures are resolved at once, without waking the loop.
            PyRef current = PyRef::steal(running_loop());
            if (current.get() == loop) {
                PyRef res = PyRef::steal(resolve_futures(nullptr, futures.get()));
            } else if (PyObject* scheduled = scheduled_futures_of(loop)) {
                const Py_ssize_t end = PyList_GET_SIZE(scheduled);
                PyList_SetSlice(scheduled, end, end, futures.get());
            } else {
                schedule(loop, helper, futures.get());
            }
            PyErr_Clear();  // a closed loop: nobody waits any more
        }
        PyErr_Clear();  // a failed append or a missing helper: the wake-up is lost, not raised
        Py_DECREF(loop);
    }
    due.clear();
}

// Wake-ups that come due on the worker are collected and handed over after
// the worker's current round of work, so that replies decoded together
// reach their loop with one call_soon_threadsafe and one taking of the GIL.
class DueWakes {
  public:
    void add(DueWake wake) {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            due_.push_back(wake);
            post = !std::exchange(flush_posted_, true);
        }
        if (post) asio::post(session::runtime().executor(), [this] { flush(); });
    }

    // A fork's child starts afresh: the flush was posted to the parent's
    // worker, which the child does not have, and that worker may have held
    // the mutex. The parent's wake-ups are dropped, their references leaked.
    void reset_in_child() {
        new (&mutex_) std::mutex;
        new (&due_) std::vector<DueWake>;
        flush_posted_ = false;
    }

  private:
    void flush() {
        std::vector<DueWake> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(due_);
            flush_posted_ = false;
        }
        // Leaked on purpose once the interpreter exits.
        with_gil_from_foreign_thread([&] { deliver(batch); });
    }

    std::mutex mutex_;
    std::vector<DueWake> due_;
    bool flush_posted_ = false;
};

DueWakes* g_due_wakes = nullptr;  // the worker may use it until the process ends

DueWakes& due_wakes() {
    static const bool made = [] {
        g_due_wakes = new DueWakes;
        pthread_atfork(nullptr, nullptr, [] { g_due_wakes->reset_in_child(); });
        return true;
    }();
    static_cast<void>(made);
    return *g_due_wakes;
}

}  // namespace

PyObject* running_loop() {
    static PyObject* get_running = nullptr;  // process-wide, created under the GIL
    if (get_running == nullptr) {
        PyRef events = PyRef::steal(PyImport_ImportModule("asyncio.events"));
        if (!events) return nullptr;
        get_running = PyObject_GetAttrString(events.get(), "_get_running_loop");
        if (get_running == nullptr) return nullptr;
    }
    return PyObject_CallNoArgs(get_running);
}

LoopWake::~LoopWake() {
    if (state_ != State::Armed) return;
    // Leaked on purpose once the interpreter exits.
    with_gil_from_foreign_thread([this] {
        Py_CLEAR(loop_);
        Py_CLEAR(future_ref_);
    });
}

LoopWake::Arm LoopWake::arm(PyObject* loop, PyObject* future) {
    if (g_call_soon_threadsafe.get() == nullptr || g_done.get() == nullptr ||
        g_set_result.get() == nullptr || resolve_futures_helper() == nullptr)
        return Arm::Failed;
    bool weak = true;
    PyObject* ref = PyWeakref_NewRef(future, nullptr);
    if (ref == nullptr) {
        // A future type without weak references: hold it strongly instead.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Arm::Failed;
        PyErr_Clear();
        weak = false;
        ref = Py_NewRef(future);
    }
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Unarmed) {
            state_ = State::Armed;
            loop_ = Py_NewRef(loop);
            future_ref_ = ref;
            weak_ = weak;
            return Arm::Armed;
        }
    }
    Py_DECREF(ref);
    return Arm::Fired;
}

void LoopWake::fire() {
    DueWake wake{nullptr, nullptr, false};
    {
        std::lock_guard lock(mutex_);
        const State was = std::exchange(state_, State::Fired);
        if (was != State::Armed) return;  // during the poll, or a second time
        wake = DueWake{std::exchange(loop_, nullptr), std::exchange(future_ref_, nullptr), weak_};
    }
    if (session::runtime().in_worker()) {
        due_wakes().add(wake);
        return;
    }
    // A Python thread, say one dropping a command that held a reply.
    std::vector<DueWake> one{wake};
    with_gil_from_foreign_thread([&] { deliver(one); });
}

}  // namespace vorn::py
