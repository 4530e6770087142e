// CancelHandle: asks the session to cancel one query; never waits for it.
#include "cancel_handle_object.hpp"

#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "method_pair.hpp"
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

SendOperation cancel_op(PyObject* self, Args, bool) {
    CancelState& st = cancel_of(self);
    return SendOperation(self, *st.sender, session::Cancel{st.guid});
}

constexpr char kClassName[] = "CancelHandle";
constexpr char kCancelName[] = "cancel";
constexpr MethodPair<kClassName, kCancelName, cancel_op> kCancel{
    {},
    "Tries to cancel a submitted query. If the query is already done, does nothing.",
    "Asynchronously tries to cancel a submitted query. If the query is already done, does "
    "nothing."};

const PyType_Slot cancel_slots[] = {
    {Py_tp_doc, const_cast<char*>("Handle through which users can cancel submitted VORN queries")},
    {Py_tp_methods, method_table<kClassName, kCancel>()},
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
