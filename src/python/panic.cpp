// The panic exception class.
#include "panic.hpp"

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
    PyObject* type = panic_type();
    if (type == nullptr) return;
    PyObject* message =
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (message == nullptr) return;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

}  // namespace vorn::py
