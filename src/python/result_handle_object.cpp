// ResultHandle: get (blocking), try_get (never waits) and async_get, all
// under an exclusive borrow; the first reply taken is cached for good.
#include "result_handle_object.hpp"

#include <optional>

#include "args.hpp"
#include "borrow.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "gil.hpp"
#include "query_outcome.hpp"

namespace vorn::py {
namespace {

using Receiver = session::OneshotReceiver<proto::MultiResult>;

struct ResultState {
    explicit ResultState(Receiver r) : receiver(std::move(r)) {}
    BorrowFlag borrow;
    std::optional<Receiver> receiver;
    std::optional<QueryOutcome> cached;
};

ResultState& result_of(PyObject* self) {
    return state_of<ResultState>(self);
}

PyObject* nonexistent() {
    PyErr_SetString(PyExc_RuntimeError, "Result handle nonexistent, which should not be possible");
    return nullptr;
}

PyObject* cache_and_deliver(ResultState& st, std::optional<proto::MultiResult> reply) {
    st.receiver.reset();
    st.cached = outcome_of(std::move(reply));
    return deliver_outcome(*st.cached);
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("ResultHandle.get", {}, args, nargs, kwnames, nullptr)) return nullptr;
    ResultState& st = result_of(self);
    auto guard = ExclusiveBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    if (st.cached) return deliver_outcome(*st.cached);
    if (!st.receiver) return nonexistent();
    Receiver receiver = std::move(*st.receiver);
    st.receiver.reset();
    std::optional<proto::MultiResult> reply = without_gil([&] { return receiver.wait(); });
    return cache_and_deliver(st, std::move(reply));
}

PyObject* try_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("ResultHandle.try_get", {}, args, nargs, kwnames, nullptr)) return nullptr;
    ResultState& st = result_of(self);
    auto guard = ExclusiveBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    if (st.cached) return deliver_outcome(*st.cached);
    if (!st.receiver) return nonexistent();
    std::optional<proto::MultiResult> reply;
    if (st.receiver->try_take(reply) == session::Poll::Pending) Py_RETURN_NONE;
    return cache_and_deliver(st, std::move(reply));
}

// Waits on the receiver in place: a cancelled await leaves it in the handle.
class GetOp final : public AsyncOperation {
  public:
    explicit GetOp(PyObject* self) : self_(PyRef::borrow(self)) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        ResultState& st = result_of(self_.get());
        if (!borrow_) {
            borrow_ = ExclusiveBorrow::acquire(st.borrow);
            if (!borrow_) return OpState::Failed;
        }
        PyObject* value = nullptr;
        if (st.cached) {
            value = deliver_outcome(*st.cached);
        } else if (!st.receiver) {
            value = nonexistent();
        } else {
            std::optional<proto::MultiResult> reply;
            if (st.receiver->try_take(reply) == session::Poll::Pending) {
                st.receiver->on_ready(wake);  // runs at once if the reply just came
                return OpState::Pending;
            }
            value = cache_and_deliver(st, std::move(reply));
        }
        if (value == nullptr) return OpState::Failed;
        out = PyRef::steal(value);
        return OpState::Ready;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        return 0;
    }

  private:
    PyRef self_;
    std::optional<ExclusiveBorrow> borrow_;
};

PyObject* async_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("ResultHandle.async_get", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return make_coroutine("ResultHandle", "async_get", std::make_unique<GetOp>(self));
}

PyMethodDef result_methods[] = {
    {"get", as_method(get), METH_FASTCALL | METH_KEYWORDS,
     "get($self)\n--\n\nWaits for the result to be ready and returns it"},
    {"try_get", as_method(try_get), METH_FASTCALL | METH_KEYWORDS,
     "try_get($self)\n--\n\nIf the result is ready, returns it, otherwise returns None"},
    {"async_get", as_method(async_get), METH_FASTCALL | METH_KEYWORDS,
     "async_get($self)\n--\n\nAsynchronously waits for the result to be ready and returns it"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot result_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ResultState>)},
    {Py_tp_doc, const_cast<char*>(
                    "Handle through which users can obtain results from submitted VORN queries")},
    {Py_tp_methods, result_methods},
    {0, nullptr},
};

PyType_Spec result_spec = {
    "_vorn_driver_py.ResultHandle",
    static_cast<int>(sizeof(Instance<ResultState>)),
    0,
    Py_TPFLAGS_DEFAULT,
    result_slots,
};

}  // namespace

PyTypeObject* result_handle_type() {
    static TypeOnce once;
    return once.get(result_spec);
}

PyObject* make_result_handle(Receiver receiver) {
    return new_instance<ResultState>(result_handle_type(), std::move(receiver));
}

}  // namespace vorn::py
