// Thread-safe wake-up of asyncio futures.
#include "loop_waker.hpp"

#include <atomic>
#include <memory>

#include "gil.hpp"
#include "py_ref.hpp"
#include "python_compat.hpp"

namespace vorn::py {
namespace {

PyObject* set_result_unless_done(PyObject*, PyObject* future) {
    PyRef done = PyRef::steal(PyObject_CallMethod(future, "done", nullptr));
    if (!done) return nullptr;
    const int is_done = PyObject_IsTrue(done.get());
    if (is_done < 0) return nullptr;
    if (is_done == 0) {
        PyRef res = PyRef::steal(PyObject_CallMethod(future, "set_result", "O", Py_None));
        if (!res) return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef set_result_def = {"_set_result_unless_done", set_result_unless_done, METH_O, nullptr};

PyObject* set_result_helper() {
    static PyObject* helper = nullptr;  // process-wide; created under the GIL
    if (helper == nullptr) helper = PyCFunction_New(&set_result_def, nullptr);
    return helper;
}

class LoopWake {
  public:
    LoopWake(PyObject* loop, PyObject* future_ref, bool weak)
        : loop_(loop), future_ref_(future_ref), weak_(weak) {}
    LoopWake(const LoopWake&) = delete;
    LoopWake& operator=(const LoopWake&) = delete;

    ~LoopWake() {
        if (loop_ == nullptr && future_ref_ == nullptr) return;
        // Leaked on purpose once the interpreter exits.
        with_gil_from_foreign_thread([this] { drop(); });
    }

    void fire() {
        if (fired_.exchange(true)) return;
        with_gil_from_foreign_thread([this] { schedule(); });
    }

  private:
    void schedule() {
        PyRef future =
            weak_ ? PyRef::steal(weakref_target(future_ref_)) : PyRef::borrow(future_ref_);
        PyObject* helper = set_result_helper();
        if (future && helper != nullptr) {
            PyRef res = PyRef::steal(
                PyObject_CallMethod(loop_, "call_soon_threadsafe", "OO", helper, future.get()));
            if (!res) PyErr_Clear();  // a closed loop: nobody waits any more
        } else {
            PyErr_Clear();
        }
        drop();
    }

    void drop() {
        Py_CLEAR(loop_);
        Py_CLEAR(future_ref_);
    }

    PyObject* loop_;        // owned
    PyObject* future_ref_;  // owned: a weak reference to the future, or the future itself
    bool weak_;
    std::atomic<bool> fired_{false};
};

}  // namespace

std::function<void()> make_loop_waker(PyObject* loop, PyObject* future, bool& ok) {
    ok = true;
    if (loop == nullptr || future == nullptr) return [] {};
    bool weak = true;
    PyObject* ref = PyWeakref_NewRef(future, nullptr);
    if (ref == nullptr) {
        // A future type without weak references: hold it strongly instead.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            ok = false;
            return {};
        }
        PyErr_Clear();
        weak = false;
        ref = Py_NewRef(future);
    }
    auto wake = std::make_shared<LoopWake>(Py_NewRef(loop), ref, weak);
    return [wake] { wake->fire(); };
}

}  // namespace vorn::py
