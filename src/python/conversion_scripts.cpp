#include "conversion_scripts.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <thread>

#include "gil.hpp"
#include "python_compat.hpp"

namespace vorn::py {
namespace {

// The bytes of the scripts, exactly as kept in src/python/scripts.
constexpr char kNumpySource[] = {
#include "to_numpy.py.inc"
    '\0'};
constexpr char kPandasSource[] = {
#include "to_pandas.py.inc"
    '\0'};
constexpr char kArrowSource[] = {
#include "to_arrow.py.inc"
    '\0'};
constexpr char kPolarsSource[] = {
#include "to_polars.py.inc"
    '\0'};

struct ScriptInfo {
    const char* source;
    const char* file_name;
    const char* module_name;
    const char* entry;
};

constexpr std::array<ScriptInfo, 4> kScripts = {{
    {kNumpySource, "to_numpy.py", "_vorn_driver_py.to_numpy", "to_np_arr"},
    {kPandasSource, "to_pandas.py", "_vorn_driver_py.to_pandas", "to_pd_df"},
    {kArrowSource, "to_arrow.py", "_vorn_driver_py.to_arrow", "to_pa_table"},
    {kPolarsSource, "to_polars.py", "_vorn_driver_py.to_polars", "to_pl_df"},
}};

// The process-wide outcome of preparing one script: a state machine guarded by
// the interpreter lock, so no other lock can be left held by a thread that
// CPython ends during finalization or that a fork leaves behind. The
// references are never released: the outcome stays valid for the life of the
// process, and a preparation cut short leaks what it had made.
struct PreparedScript {
    enum class State { Unprepared, Preparing, Done };
    State state = State::Unprepared;
    unsigned long preparer = 0;  // the thread preparing (PyThread_get_thread_ident)
    pid_t preparer_process = 0;  // a fork's child has no such thread
    PyObject* entry = nullptr;   // the outcome: the entry function, or
    PyObject* error = nullptr;   // the exception object
    PyObject* error_traceback = nullptr;
};

std::array<PreparedScript, kScripts.size()> g_prepared;

void keep_pending_error(PreparedScript& slot) {
    slot.error = take_raised_exception();
    slot.error_traceback = slot.error != nullptr ? PyException_GetTraceback(slot.error) : nullptr;
}

// Raises the cached exception object itself, with the traceback of its first
// raise (so that repeated raises do not grow it).
void raise_kept_error(const PreparedScript& slot) {
    if (slot.error == nullptr) {
        PyErr_SetString(PyExc_SystemError, "conversion script failed without an exception");
        return;
    }
    PyException_SetTraceback(slot.error,
                             slot.error_traceback != nullptr ? slot.error_traceback : Py_None);
    restore_raised_exception(Py_NewRef(slot.error));
}

// A module object of our own, never entered in sys.modules: a program may
// have modules of its own with the scripts' names. Running the script runs
// Python code, during which CPython may end this thread (interpreter exit)
// by unwinding its stack without the lock: nothing in these frames may then
// release a reference, so they hold raw ones, released on the paths that
// return.
PyObject* run_as_private_module(const ScriptInfo& info, PyObject* code) {
    PyObject* module = PyModule_New(info.module_name);
    if (module == nullptr) return nullptr;
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    PyObject* file = PyUnicode_FromString(info.file_name);
    const bool filled = file != nullptr && PyDict_SetItemString(globals, "__file__", file) == 0 &&
                        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0;
    Py_XDECREF(file);
    PyObject* result = filled ? PyEval_EvalCode(code, globals, globals) : nullptr;
    if (result == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(result);
    return module;
}

// With the interpreter lock; see run_as_private_module about references.
void prepare(const ScriptInfo& info, PreparedScript& slot) {
    PyObject* code = Py_CompileString(info.source, info.file_name, Py_file_input);
    if (code == nullptr) return keep_pending_error(slot);
    PyObject* module = run_as_private_module(info, code);
    Py_DECREF(code);
    if (module == nullptr) return keep_pending_error(slot);
    slot.entry = PyObject_GetAttrString(module, info.entry);
    Py_DECREF(module);
    if (slot.entry == nullptr) keep_pending_error(slot);
}

// A preparation under way in the parent of this fork's child: its thread does
// not exist here.
bool abandoned(const PreparedScript& slot) {
    return slot.preparer_process != getpid();
}

// Lets the preparing thread run: it needs the lock to run the script, and a
// wait on anything but the lock could outlive that thread, so this polls.
// Out of line: CPython may end this thread in the preparation that follows,
// unwinding past the frames below the catching one without clearing their
// AddressSanitizer stack poison; with this frame's locals gone from
// prepared(), there is none.
[[gnu::noinline]] void pause_without_gil() {
    without_gil([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// With the interpreter lock; nullptr with an exception set when the script
// cannot be prepared now (a later call tries again).
PreparedScript* prepared(ConversionScript script) {
    const auto index = static_cast<std::size_t>(script);
    PreparedScript& slot = g_prepared[index];
    while (slot.state == PreparedScript::State::Preparing && !abandoned(slot)) {
        if (slot.preparer == PyThread_get_thread_ident()) {
            PyErr_Format(PyExc_RuntimeError, "%s is being prepared by this thread",
                         kScripts[index].file_name);
            return nullptr;
        }
        // CPython ends the preparing thread when it next takes the lock.
        if (interpreter_finalizing()) {
            PyErr_Format(PyExc_RuntimeError, "%s cannot be prepared while the interpreter exits",
                         kScripts[index].file_name);
            return nullptr;
        }
        pause_without_gil();
    }
    if (slot.state != PreparedScript::State::Done) {
        slot.state = PreparedScript::State::Preparing;
        slot.preparer = PyThread_get_thread_ident();
        slot.preparer_process = getpid();
        prepare(kScripts[index], slot);
        slot.state = PreparedScript::State::Done;
    }
    return &slot;
}

}  // namespace

PyObject* run_conversion_script(ConversionScript script, PyObject* rows, PyObject* option) {
    const PreparedScript* slot = prepared(script);
    if (slot == nullptr) return nullptr;
    if (slot->entry == nullptr) {
        raise_kept_error(*slot);
        return nullptr;
    }
    if (option == nullptr) return PyObject_CallOneArg(slot->entry, rows);
    PyObject* args[] = {rows, option};
    return PyObject_Vectorcall(slot->entry, args, 2, nullptr);
}

}  // namespace vorn::py
