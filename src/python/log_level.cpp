// set_log_level(verbosity): installs the process-wide logger once.
#include "log_level.hpp"

#include <cstdint>

#include "args.hpp"
#include "session/logger.hpp"

namespace vorn::py {
namespace {

PyObject* set_log_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("set_log_level", {"verbosity"}, args, nargs, kwnames, raw)) return nullptr;
    std::uint8_t verbosity = 0;
    if (!arg_int(raw[0], "verbosity", verbosity)) return nullptr;
    auto installed = session::install_logger(verbosity);
    if (!installed) {
        // Only a second installation fails; the first logger stays as it is.
        PyErr_SetString(PyExc_RuntimeError, installed.error().display().c_str());
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef g_set_log_level_def = {
    "set_log_level", as_method(set_log_level), METH_FASTCALL | METH_KEYWORDS,
    "set_log_level($module, verbosity)\n--\n\nSets the log level for the module"};

}  // namespace

PyMethodDef* set_log_level_def() {
    return &g_set_log_level_def;
}

}  // namespace vorn::py
