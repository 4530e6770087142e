#include "raise_text.hpp"

namespace vorn::py {

void raise_text(PyObject* type, std::string_view text) {
    PyObject* message =
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (message == nullptr) return;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

}  // namespace vorn::py
