// Turning replies into Python results.
#include "query_outcome.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "py_ref.hpp"
#include "rows.hpp"

namespace vorn::py {

namespace {

PyObject* unicode_of(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// RuntimeError with the error's display text as its only argument, carrying
// what a program decides on (category, kind, code) and the server's text, so
// that nobody has to parse the English message.
void raise_query_error(const proto::QueryError& error) {
    PyRef message = PyRef::steal(unicode_of(error.display()));
    if (!message) return;
    PyRef exception = PyRef::steal(PyObject_CallOneArg(PyExc_RuntimeError, message.get()));
    if (!exception) return;
    const bool unknown = error.category() == proto::QueryErrorCategory::Unknown;
    const std::pair<const char*, PyRef> attributes[] = {
        {"category", PyRef::steal(unicode_of(proto::category_name(error.category())))},
        {"kind", unknown ? PyRef::borrow(Py_None) : PyRef::steal(unicode_of(error.kind_name()))},
        {"code", PyRef::steal(PyLong_FromLong(error.code()))},
        {"detail",
         error.carries_text() ? PyRef::steal(unicode_of(error.text())) : PyRef::borrow(Py_None)},
    };
    for (const auto& [name, value] : attributes) {
        if (!value || PyObject_SetAttrString(exception.get(), name, value.get()) < 0) return;
    }
    PyErr_SetObject(PyExc_RuntimeError, exception.get());
}

}  // namespace

PyObject* deliver_outcome(const QueryOutcome& outcome) {
    if (auto* error = std::get_if<proto::QueryError>(&outcome)) {
        raise_query_error(*error);
        return nullptr;
    }
    const auto& parts = std::get<ResultParts>(outcome);
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(parts.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PyObject* rows = make_rows(std::get<std::shared_ptr<const proto::ResultPart>>(parts[i]));
        if (rows == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), rows);
    }
    return list.release();
}

}  // namespace vorn::py
