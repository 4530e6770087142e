// SessionHandle: every method is one operation made of steps: a command into
// the session's queue and, for some, the wait for its reply. Each blocking
// method and its async_ twin are one MethodPair.
#include "session_handle_object.hpp"

#include <optional>
#include <string>

#include "args.hpp"
#include "blocking_waiter.hpp"
#include "cancel_handle_object.hpp"
#include "coroutine_object.hpp"
#include "final_type.hpp"
#include "method_pair.hpp"
#include "panic.hpp"
#include "pending_send.hpp"
#include "proto/guid.hpp"
#include "query_outcome.hpp"
#include "raise_text.hpp"
#include "reply_steps.hpp"
#include "result_handle_object.hpp"
#include "session/net/runtime.hpp"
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
        raise_text(PyExc_ValueError, query.error().display());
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

// ---- each method is one operation made of steps, awaited or waited for ----

// The handle is kept alive by its operation, and with it the sender.
class HandleOp : public AsyncOperation {
  public:
    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        return 0;
    }

  protected:
    explicit HandleOp(PyObject* self) : self_(PyRef::borrow(self)) {}

    session::CommandSender& sender() { return *handle_of(self_.get()).sender; }

    static OpState ready(PyRef& out, PyObject* value) {
        if (value == nullptr) return OpState::Failed;
        out = PyRef::steal(value);
        return OpState::Ready;
    }

    PyRef self_;
};

// status: Status sent, then its reply awaited.
class StatusOp final : public HandleOp {
  public:
    explicit StatusOp(PyObject* self) : HandleOp(self) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        if (!reply_) {
            auto [slot, receiver] = session::make_oneshot<session::DriverStatus>();
            reply_.emplace(std::move(receiver));
            send_.emplace(session::Status{std::move(slot)});
        }
        if (send_) {
            const OpState sent = send_->poll(sender(), wake);
            if (sent != OpState::Ready) return sent;
            send_.reset();
        }
        std::optional<session::DriverStatus> status;
        if (!await_reply(*reply_, wake, status)) return OpState::Pending;
        return ready(out, status_object(status));
    }

  private:
    std::optional<PendingSend> send_;
    std::optional<session::OneshotReceiver<session::DriverStatus>> reply_;
};

// A Run command for the query argument, converted on the first poll.
class QueryOp : public HandleOp {
  protected:
    QueryOp(PyObject* self, PyObject* query) : HandleOp(self), query_(PyRef::borrow(query)) {}

    // `direct`: may skip the queue (see PendingSend). False with an exception set.
    bool start(bool direct) {
        std::string sql;
        if (!arg_str(query_.get(), "query", sql)) return false;
        auto query = make_query_or_raise(std::move(sql));
        if (!query) return false;
        guid_ = query->guid;
        auto [slot, receiver] = session::make_oneshot<proto::MultiResult>();
        reply_.emplace(std::move(receiver));
        send_.emplace(session::Run{std::move(*query), std::move(slot)}, direct);
        return true;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(query_.get());
        return HandleOp::traverse(visit, arg);
    }

    PyRef query_;
    std::optional<PendingSend> send_;
    std::optional<session::OneshotReceiver<proto::MultiResult>> reply_;
    proto::Guid guid_;
};

// submit_query: Run sent; the reply goes to a ResultHandle.
class SubmitOp final : public QueryOp {
  public:
    SubmitOp(PyObject* self, PyObject* query) : QueryOp(self, query) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        if (!send_ && !start(false)) return OpState::Failed;
        const OpState sent = send_->poll(sender(), wake);
        if (sent != OpState::Ready) return sent;
        return ready(out, submitted_pair(self_.get(), std::move(*reply_), guid_));
    }
};

const std::function<void()> kNoWake;

// run_query: Run sent, then its reply raced against a cancellation; a
// cancellation that wins sends Cancel and raises.
class RunOp final : public QueryOp {
  public:
    RunOp(PyObject* self, PyObject* query, bool blocking)
        : QueryOp(self, query), blocking_(blocking) {}

    OpState poll(const std::function<void()>& wake, PyRef& out) override {
        switch (stage_) {
            case Stage::Start:
                // A blocking query needs its answer before anything else
                // happens on this thread: it may skip the queue.
                if (!start(blocking_)) return OpState::Failed;
                stage_ = Stage::Sending;
                [[fallthrough]];
            case Stage::Sending: {
                // A query waiting in line is woken by its reply alone: the session
                // takes its command in without waking it, and drops the command,
                // closing the reply, if the session ends first.
                const bool reply_wakes = !cancel_;
                const OpState sent = send_->poll(sender(), reply_wakes ? kNoWake : wake);
                if (sent == OpState::Pending && reply_wakes) reply_->on_ready(wake);
                if (sent != OpState::Ready) return sent;
                send_.reset();
                stage_ = Stage::Waiting;
                [[fallthrough]];
            }
            case Stage::Waiting: {
                std::optional<proto::MultiResult> reply;
                switch (race_.poll(*reply_, static_cast<bool>(cancel_), wake, reply)) {
                    case ReplyOrCancel::Winner::None:
                        return OpState::Pending;
                    case ReplyOrCancel::Winner::Reply:
                        return ready(out, deliver_outcome(outcome_of(std::move(reply))));
                    case ReplyOrCancel::Winner::Cancel:
                        break;
                }
                // The reply, should it still come, is not collected.
                reply_.reset();
                send_.emplace(session::Cancel{guid_});
                stage_ = Stage::Cancelling;
                [[fallthrough]];
            }
            case Stage::Cancelling:
                break;
        }
        const OpState sent = send_->poll(sender(), wake);
        if (sent != OpState::Ready) return sent;
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cancel_.get())), cancel_.get());
        return OpState::Failed;
    }

    bool take_cancel(PyRef exception) override {
        if (stage_ == Stage::Start) return false;
        cancel_ = std::move(exception);
        return true;
    }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(cancel_.get());
        return QueryOp::traverse(visit, arg);
    }

  private:
    enum class Stage { Start, Sending, Waiting, Cancelling };

    bool blocking_;
    Stage stage_ = Stage::Start;
    PyRef cancel_;
    ReplyOrCancel race_;
};

// The operations as method pairs want them; a blocking call first makes sure
// the runtime that completes it exists.
StatusOp status_op(PyObject* self, Args, bool blocking) {
    if (blocking) session::runtime();
    return StatusOp(self);
}

template <typename Command>
SendOperation command_op(PyObject* self, Args, bool blocking) {
    if (blocking) session::runtime();
    return SendOperation(self, *handle_of(self).sender, Command{});
}

RunOp run_op(PyObject* self, Args args, bool blocking) {
    if (blocking) session::runtime();
    return RunOp(self, args[0], blocking);
}

SubmitOp submit_op(PyObject* self, Args args, bool blocking) {
    if (blocking) session::runtime();
    return SubmitOp(self, args[0]);
}

int handle_bool(PyObject* self) {
    session::runtime();
    StatusOp op(self);
    PyRef status = PyRef::steal(wait_blocking(op));
    if (!status) return -1;
    return PyObject_IsTrue(status.get());
}

constexpr char kStatus[] = "status";
constexpr char kStop[] = "stop";
constexpr char kRestart[] = "restart";
constexpr char kRunQuery[] = "run_query";
constexpr char kSubmitQuery[] = "submit_query";

constexpr MethodPair<kClassName, kStatus, status_op> kStatusMethods{
    {},
    "Returns the VORN client session status as a SessionStatus enum",
    "Returns the VORN client session status asynchronously as a SessionStatus enum"};
constexpr MethodPair<kClassName, kStop, command_op<session::Stop>> kStopMethods{
    {}, "Stops the VORN client session", "Stops the VORN client session asynchronously"};
constexpr MethodPair<kClassName, kRestart, command_op<session::Restart>> kRestartMethods{
    {},
    "Restarts the VORN client session (but only if stopped or failed, otherwise does nothing)",
    "Restarts the VORN client session asynchronously (but only if stopped or failed, otherwise "
    "does nothing)"};
constexpr MethodPair<kClassName, kRunQuery, run_op> kRunQueryMethods{
    {"query"},
    "Sends a query to the server and waits for the result. Returns a list of results as Rows "
    "objects",
    "Sends a query to the server and awaits the result asynchronously. Returns a list of results "
    "as Rows objects."};
constexpr MethodPair<kClassName, kSubmitQuery, submit_op> kSubmitQueryMethods{
    {"query"}, "Submits a query for execution", "Submits a query for execution asynchronously"};

const PyType_Slot handle_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("Handle through which users can interact with the VORN client session")},
    {Py_tp_methods, method_table<kClassName, kStatusMethods, kStopMethods, kRestartMethods,
                                 kRunQueryMethods, kSubmitQueryMethods>()},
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
