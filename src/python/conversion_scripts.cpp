#include "conversion_scripts.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "py_ref.hpp"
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

// The process-wide outcome of preparing one script. Written once under the
// once-flag, read-only afterwards; the references are never released because
// the outcome must stay valid for the life of the process.
struct PreparedScript {
    std::once_flag once;
    std::atomic<bool> ready{false};
    PyObject* entry = nullptr;
    PyObject* error = nullptr;  // the exception object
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
// have modules of its own with the scripts' names.
PyRef run_as_private_module(const ScriptInfo& info, PyObject* code) {
    PyRef module = PyRef::steal(PyModule_New(info.module_name));
    if (!module) return module;
    PyObject* globals = PyModule_GetDict(module.get());  // borrowed
    PyRef file = PyRef::steal(PyUnicode_FromString(info.file_name));
    if (!file || PyDict_SetItemString(globals, "__file__", file.get()) < 0 ||
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
        return PyRef();
    }
    PyRef result = PyRef::steal(PyEval_EvalCode(code, globals, globals));
    if (!result) return PyRef();
    return module;
}

// Runs with the interpreter lock held.
void prepare(const ScriptInfo& info, PreparedScript& slot) {
    PyRef code = PyRef::steal(Py_CompileString(info.source, info.file_name, Py_file_input));
    if (!code) return keep_pending_error(slot);
    PyRef module = run_as_private_module(info, code.get());
    if (!module) return keep_pending_error(slot);
    PyRef entry = PyRef::steal(PyObject_GetAttrString(module.get(), info.entry));
    if (!entry) return keep_pending_error(slot);
    slot.entry = entry.release();
}

PreparedScript& prepared(ConversionScript script) {
    const auto index = static_cast<std::size_t>(script);
    PreparedScript& slot = g_prepared[index];
    if (slot.ready.load(std::memory_order_acquire)) return slot;
    // Wait for the once-flag without the interpreter lock: the thread that is
    // preparing needs the lock to run the script (its imports may switch threads).
    PyThreadState* saved = PyEval_SaveThread();
    std::call_once(slot.once, [&] {
        PyEval_RestoreThread(saved);
        prepare(kScripts[index], slot);
        slot.ready.store(true, std::memory_order_release);
        saved = PyEval_SaveThread();
    });
    PyEval_RestoreThread(saved);
    return slot;
}

}  // namespace

PyObject* run_conversion_script(ConversionScript script, PyObject* rows, PyObject* option) {
    PreparedScript& slot = prepared(script);
    if (slot.entry == nullptr) {
        raise_kept_error(slot);
        return nullptr;
    }
    if (option == nullptr) return PyObject_CallOneArg(slot.entry, rows);
    PyObject* args[] = {rows, option};
    return PyObject_Vectorcall(slot.entry, args, 2, nullptr);
}

}  // namespace vorn::py
