// The coroutine-protocol awaitable.
#include "coroutine_object.hpp"

#include "args.hpp"
#include "exception_boundary.hpp"
#include "final_type.hpp"
#include "interned_name.hpp"
#include "loop_waker.hpp"

namespace vorn::py {
namespace {

struct CoroutineState {
    const char* class_name;  // static
    const char* name;        // static
    std::unique_ptr<AsyncOperation> op;
    bool finished = false;
};

CoroutineState& coro_of(PyObject* self) {
    return state_of<CoroutineState>(self);
}

InternedName g_create_future{"create_future"};
InternedName g_future_blocking{"_asyncio_future_blocking"};
InternedName g_set_result{"set_result"};

void finish(CoroutineState& st) {
    st.finished = true;
    st.op.reset();
}

PyObject* return_value(PyObject* value) {
    // StopIteration carries the value; wrapping it keeps tuples and
    // exceptions intact as the single argument.
    PyRef stop = PyRef::steal(PyObject_CallOneArg(PyExc_StopIteration, value));
    if (stop) PyErr_SetObject(PyExc_StopIteration, stop.get());
    return nullptr;
}

// The running loop's new future, armed into `wake`; None outside a running
// loop (the caller then just yields); nullptr with an exception set.
PyObject* future_for(LoopWake& wake) {
    PyRef loop = PyRef::steal(running_loop());
    if (!loop || loop.get() == Py_None) return loop.release();
    PyObject* name = g_create_future.get();
    if (name == nullptr) return nullptr;
    PyRef future = PyRef::steal(PyObject_CallMethodNoArgs(loop.get(), name));
    if (!future) return nullptr;
    switch (wake.arm(loop.get(), future.get())) {
        case LoopWake::Arm::Armed:
            break;
        case LoopWake::Arm::Fired: {
            // It woke during the poll: the task polls again on the next turn.
            PyObject* set_result = g_set_result.get();
            if (set_result == nullptr) return nullptr;
            PyRef res = PyRef::steal(PyObject_CallMethodOneArg(future.get(), set_result, Py_None));
            if (!res) return nullptr;
            break;
        }
        case LoopWake::Arm::Failed:
            return nullptr;
    }
    // What Future.__await__ does before yielding: the task then waits on it.
    PyObject* blocking = g_future_blocking.get();
    if (blocking == nullptr || PyObject_SetAttr(future.get(), blocking, Py_True) < 0)
        return nullptr;
    return future.release();
}

// One step: Done with the value in `result`, Yielded with the future (or
// None) to yield, Error with an exception set.
enum class Step { Done, Yielded, Error };

Step step(PyObject* self, PyObject** result) {
    *result = nullptr;
    CoroutineState& st = coro_of(self);
    if (st.finished || !st.op) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        return Step::Error;
    }
    auto wake = LoopWake::make();
    PyRef out;
    switch (st.op->poll(wake->waker(), out)) {
        case OpState::Ready:
            finish(st);
            *result = out ? out.release() : Py_NewRef(Py_None);
            return Step::Done;
        case OpState::Failed:
            finish(st);
            return Step::Error;
        case OpState::Pending:
            break;
    }
    *result = future_for(*wake);
    return *result != nullptr ? Step::Yielded : Step::Error;
}

// The generator protocol's form of a step: the value leaves in StopIteration.
PyObject* drive(PyObject* self) {
    PyObject* result = nullptr;
    switch (step(self, &result)) {
        case Step::Done: {
            PyRef value = PyRef::steal(result);
            return return_value(value.get());
        }
        case Step::Yielded:
            return result;
        case Step::Error:
            break;
    }
    return nullptr;
}

PyObject* coro_iternext(PyObject* self) {
    return drive(self);
}

#if PY_VERSION_HEX >= 0x030A0000
// The send slot that tasks and `await` use: the value returns without a
// StopIteration made and caught for every result.
int coro_am_send_guarded(PyObject* self, PyObject* /*value*/, PyObject** result) {
    switch (step(self, result)) {
        case Step::Done:
            return PYGEN_RETURN;
        case Step::Yielded:
            return PYGEN_NEXT;
        case Step::Error:
            break;
    }
    return PYGEN_ERROR;
}

PySendResult coro_am_send(PyObject* self, PyObject* value, PyObject** result) {
    *result = nullptr;
    return static_cast<PySendResult>(guarded_fn<coro_am_send_guarded>(self, value, result));
}
#endif

PyObject* coro_await(PyObject* self) {
    return Py_NewRef(self);
}

PyObject* coro_send(PyObject* self, PyObject* /*value*/) {
    return drive(self);
}

void raise_exception_object(PyObject* exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
}

// throw(exc) or the legacy throw(type[, value[, traceback]]).
PyObject* coro_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        return nullptr;
    }
    PyRef exc;
    if (PyExceptionInstance_Check(args[0])) {
        exc = PyRef::borrow(args[0]);
    } else if (PyExceptionClass_Check(args[0])) {
        // A delegating coroutine passes (type, instance, traceback).
        PyObject* value = nargs >= 2 ? args[1] : Py_None;
        const int is_instance = value == Py_None ? 0 : PyObject_IsInstance(value, args[0]);
        if (is_instance < 0) return nullptr;
        if (is_instance) {
            exc = PyRef::borrow(value);
        } else if (value == Py_None) {
            exc = PyRef::steal(PyObject_CallNoArgs(args[0]));
        } else if (PyTuple_Check(value)) {
            exc = PyRef::steal(PyObject_Call(args[0], value, nullptr));
        } else {
            exc = PyRef::steal(PyObject_CallOneArg(args[0], value));
        }
        if (!exc) return nullptr;
        if (!PyExceptionInstance_Check(exc.get())) {
            PyErr_SetString(PyExc_TypeError,
                            "calling the exception class did not return an exception");
            return nullptr;
        }
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "exceptions must be classes or instances deriving from BaseException");
        return nullptr;
    }
    if (nargs == 3 && args[2] != Py_None) {
        if (!PyTraceBack_Check(args[2])) {
            PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
            return nullptr;
        }
        if (PyException_SetTraceback(exc.get(), args[2]) < 0) return nullptr;
    }
    CoroutineState& st = coro_of(self);
    if (!st.finished && st.op && st.op->take_cancel(exc)) return drive(self);
    finish(st);
    raise_exception_object(exc.get());
    return nullptr;
}

PyObject* coro_close(PyObject* self, PyObject* /*unused*/) {
    finish(coro_of(self));
    Py_RETURN_NONE;
}

PyObject* get_name(PyObject* self, void*) {
    return PyUnicode_FromString(coro_of(self).name);
}
PyObject* get_qualname(PyObject* self, void*) {
    const CoroutineState& st = coro_of(self);
    return PyUnicode_FromFormat("%s.%s", st.class_name, st.name);
}

int coro_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    CoroutineState& st = coro_of(self);
    if (st.op) return st.op->traverse(visit, arg);
    return 0;
}

int coro_clear(PyObject* self) {
    coro_of(self).op.reset();
    return 0;
}

// The generator protocol's own signatures, not declared methods.
PyMethodDef coro_methods[] = {
    {"send", guarded_fn<coro_send>, METH_O, "send($self, value, /)\n--\n\nDrives the awaitable."},
    {"throw", as_method(guarded_fn<coro_throw>), METH_FASTCALL,
     "throw($self, exc, /)\n--\n\nRaises an exception into the awaitable."},
    {"close", guarded_fn<coro_close>, METH_NOARGS,
     "close($self, /)\n--\n\nDiscards the operation."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef coro_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},  // cannot throw
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot coro_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(coro_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(coro_clear)},
    {Py_tp_iternext, slot<coro_iternext>},
    {Py_am_await, reinterpret_cast<void*>(coro_await)},
#if PY_VERSION_HEX >= 0x030A0000
    {Py_am_send, reinterpret_cast<void*>(coro_am_send)},
#endif
    {Py_tp_methods, coro_methods},
    {Py_tp_getset, coro_getset},
};

}  // namespace

PyTypeObject* coroutine_type() {
    static auto type =
        final_type<CoroutineState>("_vorn_driver_py.Coroutine", coro_slots, Py_TPFLAGS_HAVE_GC);
    return type.get();
}

PyObject* make_coroutine(const char* class_name, const char* name,
                         std::unique_ptr<AsyncOperation> op) {
    return new_instance<CoroutineState>(coroutine_type(),
                                        CoroutineState{class_name, name, std::move(op), false});
}

}  // namespace vorn::py
