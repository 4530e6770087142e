// SessionHandle: every method is one command into the session's queue; the
// blocking forms wait without the GIL, the async_ forms return awaitables.
#include "session_handle_object.hpp"

#include <optional>
#include <string>

#include "args.hpp"
#include "borrow.hpp"
#include "cancel_handle_object.hpp"
#include "command_delivery.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "gil.hpp"
#include "panic.hpp"
#include "proto/guid.hpp"
#include "query_outcome.hpp"
#include "result_handle_object.hpp"
#include "session/runtime.hpp"
#include "session_status_object.hpp"

namespace vorn::py {
namespace {

constexpr const char* kStatusClosed = "status oneshot should never be closed";

struct HandleState {
    explicit HandleState(session::CommandSender s) : sender(std::move(s)) {}
    BorrowFlag borrow;
    session::CommandSender sender;
};

HandleState& handle_of(PyObject* self) {
    return state_of<HandleState>(self);
}

// A new Query for the text, or nullptr-style failure with ValueError set.
std::optional<proto::Query> make_query_or_raise(std::string sql) {
    auto query = proto::make_query(std::move(sql));
    if (!query) {
        const std::string text = query.error().display();
        PyErr_SetString(PyExc_ValueError, text.c_str());
        return std::nullopt;
    }
    return std::move(*query);
}

PyObject* status_object(std::optional<session::DriverStatus> status) {
    if (!status) {
        raise_panic(kStatusClosed);
        return nullptr;
    }
    return session_status_instance(static_cast<std::uint8_t>(*status));
}

PyObject* submitted_pair(PyObject* self, session::OneshotReceiver<proto::MultiResult> receiver,
                         proto::Guid guid) {
    PyRef result = PyRef::steal(make_result_handle(std::move(receiver)));
    if (!result) return nullptr;
    PyRef cancel = PyRef::steal(make_cancel_handle(handle_of(self).sender, guid));
    if (!cancel) return nullptr;
    return PyTuple_Pack(2, result.get(), cancel.get());
}

// ---- blocking forms ----

PyObject* blocking_status(PyObject* self) {
    HandleState& st = handle_of(self);
    auto guard = SharedBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    session::runtime();
    auto [sender, receiver] = session::make_oneshot<session::DriverStatus>();
    if (!send_command_blocking(st.sender, session::Status{std::move(sender)})) return nullptr;
    std::optional<session::DriverStatus> status = without_gil([&] { return receiver.wait(); });
    return status_object(status);
}

PyObject* status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionHandle.status", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return blocking_status(self);
}

int handle_bool(PyObject* self) {
    PyRef status = PyRef::steal(blocking_status(self));
    if (!status) return -1;
    return PyObject_IsTrue(status.get());
}

PyObject* blocking_control(PyObject* self, session::Command command) {
    HandleState& st = handle_of(self);
    auto guard = SharedBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    session::runtime();
    if (!send_command_blocking(st.sender, std::move(command))) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionHandle.stop", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return blocking_control(self, session::Stop{});
}

PyObject* restart(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionHandle.restart", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return blocking_control(self, session::Restart{});
}

// Converts the query, borrows, queues Run; returns the reply receiver and GUID.
struct Submitted {
    session::OneshotReceiver<proto::MultiResult> receiver;
    proto::Guid guid;
};

std::optional<Submitted> blocking_submit(PyObject* self, const char* callable,
                                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                         std::optional<SharedBorrow>& guard) {
    PyObject* raw[1];
    if (!parse_args(callable, {"query"}, args, nargs, kwnames, raw)) return std::nullopt;
    std::string sql;
    if (!arg_str(raw[0], "query", sql)) return std::nullopt;
    HandleState& st = handle_of(self);
    guard = SharedBorrow::acquire(st.borrow);
    if (!guard) return std::nullopt;
    session::runtime();
    auto query = make_query_or_raise(std::move(sql));
    if (!query) return std::nullopt;
    const proto::Guid guid = query->guid;
    auto [sender, receiver] = session::make_oneshot<proto::MultiResult>();
    if (!send_command_blocking(st.sender, session::Run{std::move(*query), std::move(sender)}))
        return std::nullopt;
    return Submitted{std::move(receiver), guid};
}

PyObject* run_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<SharedBorrow> guard;
    auto submitted = blocking_submit(self, "SessionHandle.run_query", args, nargs, kwnames, guard);
    if (!submitted) return nullptr;
    std::optional<proto::MultiResult> reply =
        without_gil([&] { return submitted->receiver.wait(); });
    return deliver_outcome(outcome_of(std::move(reply)));
}

PyObject* submit_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<SharedBorrow> guard;
    auto submitted =
        blocking_submit(self, "SessionHandle.submit_query", args, nargs, kwnames, guard);
    if (!submitted) return nullptr;
    return submitted_pair(self, std::move(submitted->receiver), submitted->guid);
}

// ---- awaitable forms ----

enum class OpKind { Status, Stop, Restart, Run, Submit };

class SessionOp final : public AsyncOperation {
  public:
    SessionOp(OpKind kind, PyObject* self, PyObject* arg)
        : kind_(kind), self_(PyRef::borrow(self)), arg_(PyRef::borrow(arg)) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        HandleState& st = handle_of(self_.get());
        if (stage_ == Stage::Start && !start(st)) return OpState::Failed;
        if (stage_ == Stage::Sending) {
            const OpState sent = send_->poll(st.sender, wake);
            if (sent != OpState::Ready) return sent;
            send_.reset();
            stage_ = Stage::Waiting;
            switch (kind_) {
                case OpKind::Stop:
                case OpKind::Restart:
                    out = PyRef::borrow(Py_None);
                    return OpState::Ready;
                case OpKind::Submit:
                    return ready(out, submitted_pair(self_.get(), std::move(*reply_), guid_));
                case OpKind::Status:
                case OpKind::Run:
                    break;
            }
        }
        if (stage_ == Stage::Waiting) {
            return kind_ == OpKind::Status ? poll_status(wake, out) : poll_race(wake, out);
        }
        // Stage::Cancelling: the cancellation won the race.
        const OpState sent = send_->poll(st.sender, wake);
        if (sent != OpState::Ready) return sent;
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cancel_.get())), cancel_.get());
        return OpState::Failed;
    }

    bool take_cancel(PyRef exception) override {
        if (kind_ != OpKind::Run || stage_ == Stage::Start) return false;
        cancel_ = std::move(exception);
        return true;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        Py_VISIT(arg_.get());
        Py_VISIT(cancel_.get());
        return 0;
    }

  private:
    enum class Stage { Start, Sending, Waiting, Cancelling };

    static OpState ready(PyRef& out, PyObject* value) {
        if (value == nullptr) return OpState::Failed;
        out = PyRef::steal(value);
        return OpState::Ready;
    }

    // First drive: borrow, convert the argument, build the command.
    bool start(HandleState& st) {
        borrow_ = SharedBorrow::acquire(st.borrow);
        if (!borrow_) return false;
        switch (kind_) {
            case OpKind::Status: {
                auto [sender, receiver] = session::make_oneshot<session::DriverStatus>();
                status_reply_.emplace(std::move(receiver));
                send_.emplace(session::Status{std::move(sender)});
                break;
            }
            case OpKind::Stop:
                send_.emplace(session::Stop{});
                break;
            case OpKind::Restart:
                send_.emplace(session::Restart{});
                break;
            case OpKind::Run:
            case OpKind::Submit: {
                std::string sql;
                if (!arg_str(arg_.get(), "query", sql)) return false;
                auto query = make_query_or_raise(std::move(sql));
                if (!query) return false;
                guid_ = query->guid;
                auto [sender, receiver] = session::make_oneshot<proto::MultiResult>();
                reply_.emplace(std::move(receiver));
                send_.emplace(session::Run{std::move(*query), std::move(sender)});
                break;
            }
        }
        stage_ = Stage::Sending;
        return true;
    }

    OpState poll_status(const std::function<void()>& wake, PyRef& out) {
        std::optional<session::DriverStatus> status;
        if (status_reply_->try_take(status) == session::Poll::Pending) {
            status_reply_->on_ready(wake);
            return OpState::Pending;
        }
        return ready(out, status_object(status));
    }

    // Fair race between the reply and the cancellation slot: the branch polled
    // first alternates, starting with the reply.
    OpState poll_race(const std::function<void()>& wake, PyRef& out) {
        const bool reply_first = (turn_++ % 2) == 0;
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == reply_first) {
                std::optional<proto::MultiResult> reply;
                if (reply_->try_take(reply) != session::Poll::Pending)
                    return ready(out, deliver_outcome(outcome_of(std::move(reply))));
            } else if (cancel_) {
                // The reply, should it still come, is not collected.
                reply_.reset();
                stage_ = Stage::Cancelling;
                send_.emplace(session::Cancel{guid_});
                HandleState& st = handle_of(self_.get());
                const OpState sent = send_->poll(st.sender, wake);
                if (sent != OpState::Ready) return sent;
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cancel_.get())), cancel_.get());
                return OpState::Failed;
            }
        }
        reply_->on_ready(wake);
        return OpState::Pending;
    }

    OpKind kind_;
    Stage stage_ = Stage::Start;
    PyRef self_;
    PyRef arg_;
    PyRef cancel_;
    std::optional<SharedBorrow> borrow_;
    std::optional<PendingSend> send_;
    std::optional<session::OneshotReceiver<session::DriverStatus>> status_reply_;
    std::optional<session::OneshotReceiver<proto::MultiResult>> reply_;
    proto::Guid guid_;
    unsigned turn_ = 0;
};

PyObject* make_op(OpKind kind, PyObject* self, const char* name, PyObject* arg) {
    return make_coroutine("SessionHandle", name, std::make_unique<SessionOp>(kind, self, arg));
}

PyObject* async_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionHandle.async_status", {}, args, nargs, kwnames, nullptr))
        return nullptr;
    return make_op(OpKind::Status, self, "async_status", nullptr);
}

PyObject* async_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionHandle.async_stop", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return make_op(OpKind::Stop, self, "async_stop", nullptr);
}

PyObject* async_restart(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    if (!parse_args("SessionHandle.async_restart", {}, args, nargs, kwnames, nullptr))
        return nullptr;
    return make_op(OpKind::Restart, self, "async_restart", nullptr);
}

PyObject* async_run_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionHandle.async_run_query", {"query"}, args, nargs, kwnames, raw))
        return nullptr;
    return make_op(OpKind::Run, self, "async_run_query", raw[0]);
}

PyObject* async_submit_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionHandle.async_submit_query", {"query"}, args, nargs, kwnames, raw))
        return nullptr;
    return make_op(OpKind::Submit, self, "async_submit_query", raw[0]);
}

PyMethodDef handle_methods[] = {
    {"status", as_method(status), METH_FASTCALL | METH_KEYWORDS,
     "status($self)\n--\n\nReturns the VORN client session status as a SessionStatus enum"},
    {"async_status", as_method(async_status), METH_FASTCALL | METH_KEYWORDS,
     "async_status($self)\n--\n\n"
     "Returns the VORN client session status asynchronously as a SessionStatus enum"},
    {"stop", as_method(stop), METH_FASTCALL | METH_KEYWORDS,
     "stop($self)\n--\n\nStops the VORN client session"},
    {"async_stop", as_method(async_stop), METH_FASTCALL | METH_KEYWORDS,
     "async_stop($self)\n--\n\nStops the VORN client session asynchronously"},
    {"restart", as_method(restart), METH_FASTCALL | METH_KEYWORDS,
     "restart($self)\n--\n\n"
     "Restarts the VORN client session (but only if stopped or failed, otherwise does nothing)"},
    {"async_restart", as_method(async_restart), METH_FASTCALL | METH_KEYWORDS,
     "async_restart($self)\n--\n\n"
     "Restarts the VORN client session asynchronously (but only if stopped or failed, otherwise "
     "does nothing)"},
    {"run_query", as_method(run_query), METH_FASTCALL | METH_KEYWORDS,
     "run_query($self, query)\n--\n\n"
     "Sends a query to the server and waits for the result. Returns a list of results as Rows "
     "objects"},
    {"async_run_query", as_method(async_run_query), METH_FASTCALL | METH_KEYWORDS,
     "async_run_query($self, query)\n--\n\n"
     "Sends a query to the server and awaits the result asynchronously. Returns a list of "
     "results as Rows objects."},
    {"submit_query", as_method(submit_query), METH_FASTCALL | METH_KEYWORDS,
     "submit_query($self, query)\n--\n\nSubmits a query for execution"},
    {"async_submit_query", as_method(async_submit_query), METH_FASTCALL | METH_KEYWORDS,
     "async_submit_query($self, query)\n--\n\nSubmits a query for execution asynchronously"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot handle_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<HandleState>)},
    {Py_tp_doc,
     const_cast<char*>("Handle through which users can interact with the VORN client session")},
    {Py_tp_methods, handle_methods},
    {Py_nb_bool, reinterpret_cast<void*>(handle_bool)},
    {0, nullptr},
};

PyType_Spec handle_spec = {
    "_vorn_driver_py.SessionHandle",
    static_cast<int>(sizeof(Instance<HandleState>)),
    0,
    Py_TPFLAGS_DEFAULT,
    handle_slots,
};

}  // namespace

PyTypeObject* session_handle_type() {
    static TypeOnce once;
    return once.get(handle_spec);
}

PyObject* make_session_handle(session::CommandSender sender) {
    return new_instance<HandleState>(session_handle_type(), std::move(sender));
}

}  // namespace vorn::py
