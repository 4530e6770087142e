// Turning replies into Python results.
#include "query_outcome.hpp"

#include <string>

#include "py_ref.hpp"
#include "rows.hpp"

namespace vorn::py {

QueryOutcome outcome_of(std::optional<proto::MultiResult> reply) {
    if (!reply) return proto::QueryError::client(proto::ClientErrorKind::RequestAborted);
    for (auto& part : reply->parts) {
        if (auto* error = std::get_if<proto::QueryError>(&part)) return std::move(*error);
    }
    return std::move(reply->parts);
}

PyObject* deliver_outcome(const QueryOutcome& outcome) {
    if (auto* error = std::get_if<proto::QueryError>(&outcome)) {
        const std::string text = error->display();
        PyRef message = PyRef::steal(
            PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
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
