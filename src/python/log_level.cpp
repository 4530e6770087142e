// set_log_level(verbosity): installs the process-wide logger once.
#include "log_level.hpp"

#include <cstdint>

#include "method_table.hpp"
#include "raise_text.hpp"
#include "session/log/logger.hpp"

namespace vorn::py {
namespace {

PyObject* set_log_level(PyObject*, Args args) {
    std::uint8_t verbosity = 0;
    if (!arg_int(args[0], args.name(0), verbosity)) return nullptr;
    auto installed = session::install_logger(verbosity);
    if (!installed) {
        // Only a second installation fails; the first logger stays as it is.
        raise_text(PyExc_RuntimeError, installed.error().display());
        return nullptr;
    }
    Py_RETURN_NONE;
}

constexpr Method kSetLogLevel{
    "set_log_level", {"verbosity"}, "Sets the log level for the module", set_log_level};

}  // namespace

PyMethodDef* set_log_level_def() {
    return function_def<kSetLogLevel>();
}

}  // namespace vorn::py
