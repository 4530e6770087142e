// ResultHandle: get (blocking), try_get (one look) and async_get drive one
// reading operation under an exclusive borrow; the first reply taken is
// cached for good.
#include "result_handle_object.hpp"

#include <cstdint>
#include <optional>

#include "borrow.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "method_pair.hpp"
#include "query_outcome.hpp"
#include "session/core/command.hpp"
#include "session/net/runtime.hpp"

namespace vorn::py {
namespace {

using Receiver = session::OneshotReceiver<proto::MultiResult>;

struct ResultState {
    explicit ResultState(Receiver r)
        : receiver(std::move(r)), generation(session::runtime_generation()) {}
    ResultState(const ResultState&) = delete;
    ResultState& operator=(const ResultState&) = delete;
    ~ResultState() { abandon_if_inherited(); }

    // A handle inherited by a forked child waits on a reply that only the
    // parent's runtime would fill: it ends as in a stopped session, and its
    // slot, shared with the parent's worker, is never touched again.
    bool abandon_if_inherited() {
        if (!receiver || generation == session::runtime_generation()) return false;
        session::abandon(std::move(*receiver));
        receiver.reset();
        return true;
    }

    BorrowFlag borrow;
    std::optional<Receiver> receiver;
    std::uint64_t generation;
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

// The one reading sequence of get, try_get and async_get, under the exclusive
// borrow: the cached outcome, or the reply once it comes. The receiver stays
// in the handle while waiting, so a cancelled await leaves it there.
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
        } else if (st.abandon_if_inherited()) {
            value = cache_and_deliver(st, session::session_ended_result());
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

GetOp get_op(PyObject* self, Args, bool) {
    return GetOp(self);
}

PyObject* try_get(PyObject* self, Args) {
    GetOp op(self);
    PyRef out;
    switch (op.poll([] {}, out)) {
        case OpState::Ready:
            return out.release();
        case OpState::Failed:
            return nullptr;
        case OpState::Pending:
            break;
    }
    Py_RETURN_NONE;
}

constexpr char kClassName[] = "ResultHandle";
constexpr char kGetName[] = "get";

constexpr MethodPair<kClassName, kGetName, get_op> kGet{
    {},
    "Waits for the result to be ready and returns it",
    "Asynchronously waits for the result to be ready and returns it"};
constexpr Method kTryGet{
    "try_get", {}, "If the result is ready, returns it, otherwise returns None", try_get};

const PyType_Slot result_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Handle through which users can obtain results from submitted VORN queries")},
    {Py_tp_methods, method_table<kClassName, blocking_half<kGet>, kTryGet, awaitable_half<kGet>>()},
};

}  // namespace

PyTypeObject* result_handle_type() {
    static auto type = final_type<ResultState>("_vorn_driver_py.ResultHandle", result_slots);
    return type.get();
}

PyObject* make_result_handle(Receiver receiver) {
    return new_instance<ResultState>(result_handle_type(), std::move(receiver));
}

}  // namespace vorn::py
