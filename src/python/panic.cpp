// The panic exception class.
#include "panic.hpp"

#include "raise_text.hpp"

namespace vorn::py {

PyObject* panic_type() {
    static PyObject* type = nullptr;  // process-wide; the GIL serialises creation
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "vorn_runtime.PanicException",
            "An internal invariant of the VORN driver was broken; the message names it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_panic(std::string_view text) {
    if (PyObject* type = panic_type()) raise_text(type, text);
}

}  // namespace vorn::py
