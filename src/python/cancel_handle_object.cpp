// CancelHandle: asks the session to cancel one query; never waits for it.
#include "cancel_handle_object.hpp"

#include <optional>

#include "args.hpp"
#include "borrow.hpp"
#include "command_delivery.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"

namespace vorn::py {
namespace {

struct CancelState {
    CancelState(session::CommandSender s, proto::Guid g) : sender(std::move(s)), guid(g) {}
    BorrowFlag borrow;
    session::CommandSender sender;
    proto::Guid guid;
};

CancelState& cancel_of(PyObject* self) {
    return state_of<CancelState>(self);
}

PyObject* cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("CancelHandle.cancel", {}, args, nargs, kwnames, nullptr)) return nullptr;
    CancelState& st = cancel_of(self);
    auto guard = SharedBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    if (!send_command_blocking(st.sender, session::Cancel{st.guid})) return nullptr;
    Py_RETURN_NONE;
}

class CancelOp final : public AsyncOperation {
  public:
    explicit CancelOp(PyObject* self) : self_(PyRef::borrow(self)) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        CancelState& st = cancel_of(self_.get());
        if (!borrow_) {
            borrow_ = SharedBorrow::acquire(st.borrow);
            if (!borrow_) return OpState::Failed;
            send_.emplace(session::Cancel{st.guid});
        }
        const OpState state = send_->poll(st.sender, wake);
        if (state == OpState::Ready) out = PyRef::borrow(Py_None);
        return state;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        return 0;
    }

  private:
    PyRef self_;
    std::optional<SharedBorrow> borrow_;
    std::optional<PendingSend> send_;
};

PyObject* async_cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("CancelHandle.async_cancel", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return make_coroutine("CancelHandle", "async_cancel", std::make_unique<CancelOp>(self));
}

PyMethodDef cancel_methods[] = {
    {"cancel", as_method(cancel), METH_FASTCALL | METH_KEYWORDS,
     "cancel($self)\n--\n\n"
     "Tries to cancel a submitted query. If the query is already done, does nothing."},
    {"async_cancel", as_method(async_cancel), METH_FASTCALL | METH_KEYWORDS,
     "async_cancel($self)\n--\n\n"
     "Asynchronously tries to cancel a submitted query. If the query is already done, does "
     "nothing."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot cancel_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<CancelState>)},
    {Py_tp_doc, const_cast<char*>("Handle through which users can cancel submitted VORN queries")},
    {Py_tp_methods, cancel_methods},
    {0, nullptr},
};

PyType_Spec cancel_spec = {
    "_vorn_driver_py.CancelHandle",
    static_cast<int>(sizeof(Instance<CancelState>)),
    0,
    Py_TPFLAGS_DEFAULT,
    cancel_slots,
};

}  // namespace

PyTypeObject* cancel_handle_type() {
    static TypeOnce once;
    return once.get(cancel_spec);
}

PyObject* make_cancel_handle(session::CommandSender sender, proto::Guid guid) {
    return new_instance<CancelState>(cancel_handle_type(), std::move(sender), guid);
}

}  // namespace vorn::py
