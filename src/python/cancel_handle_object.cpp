// CancelHandle: asks the session to cancel one query; never waits for it.
#include "cancel_handle_object.hpp"

#include <optional>

#include "blocking_waiter.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "method_table.hpp"
#include "pending_send.hpp"

namespace vorn::py {
namespace {

struct CancelState {
    CancelState(std::shared_ptr<session::CommandSender> s, proto::Guid id)
        : sender(std::move(s)), guid(id) {}
    std::shared_ptr<session::CommandSender> sender;
    proto::Guid guid;
};

CancelState& cancel_of(PyObject* self) {
    return state_of<CancelState>(self);
}

class CancelOp final : public AsyncOperation {
  public:
    explicit CancelOp(PyObject* self)
        : self_(PyRef::borrow(self)), send_(session::Cancel{cancel_of(self).guid}) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        const OpState state = send_.poll(*cancel_of(self_.get()).sender, wake);
        if (state == OpState::Ready) out = PyRef::borrow(Py_None);
        return state;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        return 0;
    }

  private:
    PyRef self_;
    PendingSend send_;
};

PyObject* cancel(PyObject* self, Args) {
    CancelOp op(self);
    return wait_blocking(op);
}

constexpr char kClassName[] = "CancelHandle";
constexpr char kAsyncCancel[] = "async_cancel";

PyObject* async_cancel(PyObject* self, Args) {
    return make_coroutine(kClassName, kAsyncCancel, std::make_unique<CancelOp>(self));
}

constexpr Method kCancel{
    "cancel",
    {},
    "Tries to cancel a submitted query. If the query is already done, does nothing.",
    cancel};
constexpr Method kAsyncCancelMethod{kAsyncCancel,
                                    {},
                                    "Asynchronously tries to cancel a submitted query. If the "
                                    "query is already done, does nothing.",
                                    async_cancel};

const PyType_Slot cancel_slots[] = {
    {Py_tp_doc, const_cast<char*>("Handle through which users can cancel submitted VORN queries")},
    {Py_tp_methods, method_table<kClassName, kCancel, kAsyncCancelMethod>()},
};

}  // namespace

PyTypeObject* cancel_handle_type() {
    static auto type = final_type<CancelState>("_vorn_driver_py.CancelHandle", cancel_slots);
    return type.get();
}

PyObject* make_cancel_handle(std::shared_ptr<session::CommandSender> sender, proto::Guid guid) {
    return new_instance<CancelState>(cancel_handle_type(), std::move(sender), guid);
}

}  // namespace vorn::py
