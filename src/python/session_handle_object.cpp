// SessionHandle: every method is one SessionOp, a command into the session's
// queue and, for some, the wait for its reply. A blocking method drives it
// with the blocking waiter, an async_ method returns an awaitable driving it.
#include "session_handle_object.hpp"

#include <optional>
#include <string>

#include "args.hpp"
#include "blocking_waiter.hpp"
#include "cancel_handle_object.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "method_table.hpp"
#include "panic.hpp"
#include "pending_send.hpp"
#include "proto/guid.hpp"
#include "query_outcome.hpp"
#include "result_handle_object.hpp"
#include "session/runtime.hpp"
#include "session_status_object.hpp"

namespace vorn::py {
namespace {

constexpr const char* kStatusClosed = "status oneshot should never be closed";
constexpr char kClassName[] = "SessionHandle";

struct HandleState {
    explicit HandleState(session::CommandSender s)
        : sender(std::make_shared<session::CommandSender>(std::move(s))) {}
    // Shared with the handle's CancelHandles.
    std::shared_ptr<session::CommandSender> sender;
};

HandleState& handle_of(PyObject* self) {
    return state_of<HandleState>(self);
}

// A new Query for the text, or nullopt with ValueError set.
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

// ---- every method is one SessionOp, awaited or waited for ----

enum class OpKind { Status, Stop, Restart, Run, Submit };

const std::function<void()> kNoWake;

class SessionOp final : public AsyncOperation {
  public:
    // `blocking`: waited for on the calling thread.
    SessionOp(OpKind kind, PyObject* self, PyObject* arg, bool blocking)
        : kind_(kind), blocking_(blocking), self_(PyRef::borrow(self)), arg_(PyRef::borrow(arg)) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        HandleState& st = handle_of(self_.get());
        if (stage_ == Stage::Start && !start()) return OpState::Failed;
        if (stage_ == Stage::Sending) {
            // A query waiting in line is woken by its reply alone: the session
            // takes its command in without waking it, and drops the command,
            // closing the reply, if the session ends first.
            const bool reply_wakes = kind_ == OpKind::Run && !cancel_;
            const OpState sent = send_->poll(*st.sender, reply_wakes ? kNoWake : wake);
            if (sent == OpState::Pending && reply_wakes) reply_->on_ready(wake);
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
            if (kind_ == OpKind::Status) return poll_status(wake, out);
            if (auto decided = poll_race(wake, out)) return *decided;
        }
        // Stage::Cancelling: the cancellation won the race; Cancel is queued next.
        const OpState sent = send_->poll(*st.sender, wake);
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

    // First drive: convert the argument, build the command.
    bool start() {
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
                // A blocking query needs its answer before anything else
                // happens on this thread: it may skip the queue.
                send_.emplace(session::Run{std::move(*query), std::move(sender)},
                              kind_ == OpKind::Run && blocking_);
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
    // first alternates, starting with the reply. Nothing when the cancellation
    // won: the operation goes on to queue Cancel.
    std::optional<OpState> poll_race(const std::function<void()>& wake, PyRef& out) {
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
                return std::nullopt;
            }
        }
        reply_->on_ready(wake);
        return OpState::Pending;
    }

    OpKind kind_;
    bool blocking_;
    Stage stage_ = Stage::Start;
    PyRef self_;
    PyRef arg_;
    PyRef cancel_;
    std::optional<PendingSend> send_;
    std::optional<session::OneshotReceiver<session::DriverStatus>> status_reply_;
    std::optional<session::OneshotReceiver<proto::MultiResult>> reply_;
    proto::Guid guid_;
    unsigned turn_ = 0;
};

template <OpKind Kind>
PyObject* blocking(PyObject* self, Args args) {
    session::runtime();
    SessionOp op(Kind, self, args.values[0], true);
    return wait_blocking(op);
}

template <OpKind Kind, const char* Name>
PyObject* awaitable(PyObject* self, Args args) {
    return make_coroutine(kClassName, Name,
                          std::make_unique<SessionOp>(Kind, self, args.values[0], false));
}

int handle_bool(PyObject* self) {
    session::runtime();
    SessionOp op(OpKind::Status, self, nullptr, true);
    PyRef status = PyRef::steal(wait_blocking(op));
    if (!status) return -1;
    return PyObject_IsTrue(status.get());
}

constexpr char kAsyncStatus[] = "async_status";
constexpr char kAsyncStop[] = "async_stop";
constexpr char kAsyncRestart[] = "async_restart";
constexpr char kAsyncRunQuery[] = "async_run_query";
constexpr char kAsyncSubmitQuery[] = "async_submit_query";

constexpr Method kStatusMethod{"status",
                               {},
                               "Returns the VORN client session status as a SessionStatus enum",
                               blocking<OpKind::Status>};
constexpr Method kAsyncStatusMethod{
    kAsyncStatus,
    {},
    "Returns the VORN client session status asynchronously as a SessionStatus enum",
    awaitable<OpKind::Status, kAsyncStatus>};
constexpr Method kStopMethod{"stop", {}, "Stops the VORN client session", blocking<OpKind::Stop>};
constexpr Method kAsyncStopMethod{kAsyncStop,
                                  {},
                                  "Stops the VORN client session asynchronously",
                                  awaitable<OpKind::Stop, kAsyncStop>};
constexpr Method kRestartMethod{
    "restart",
    {},
    "Restarts the VORN client session (but only if stopped or failed, otherwise does nothing)",
    blocking<OpKind::Restart>};
constexpr Method kAsyncRestartMethod{kAsyncRestart,
                                     {},
                                     "Restarts the VORN client session asynchronously (but only "
                                     "if stopped or failed, otherwise does nothing)",
                                     awaitable<OpKind::Restart, kAsyncRestart>};
constexpr Method kRunQueryMethod{"run_query",
                                 {"query"},
                                 "Sends a query to the server and waits for the result. Returns "
                                 "a list of results as Rows objects",
                                 blocking<OpKind::Run>};
constexpr Method kAsyncRunQueryMethod{kAsyncRunQuery,
                                      {"query"},
                                      "Sends a query to the server and awaits the result "
                                      "asynchronously. Returns a list of results as Rows objects.",
                                      awaitable<OpKind::Run, kAsyncRunQuery>};
constexpr Method kSubmitQueryMethod{
    "submit_query", {"query"}, "Submits a query for execution", blocking<OpKind::Submit>};
constexpr Method kAsyncSubmitQueryMethod{kAsyncSubmitQuery,
                                         {"query"},
                                         "Submits a query for execution asynchronously",
                                         awaitable<OpKind::Submit, kAsyncSubmitQuery>};

const PyType_Slot handle_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("Handle through which users can interact with the VORN client session")},
    {Py_tp_methods,
     method_table<kClassName, kStatusMethod, kAsyncStatusMethod, kStopMethod, kAsyncStopMethod,
                  kRestartMethod, kAsyncRestartMethod, kRunQueryMethod, kAsyncRunQueryMethod,
                  kSubmitQueryMethod, kAsyncSubmitQueryMethod>()},
    {Py_nb_bool, slot<handle_bool>},
};

}  // namespace

PyTypeObject* session_handle_type() {
    static auto type = final_type<HandleState>("_vorn_driver_py.SessionHandle", handle_slots);
    return type.get();
}

PyObject* make_session_handle(session::CommandSender sender) {
    return new_instance<HandleState>(session_handle_type(), std::move(sender));
}

}  // namespace vorn::py
