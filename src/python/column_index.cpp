#include "column_index.hpp"

namespace vorn::py {

std::optional<std::size_t> column_index(const proto::RowType& type, PyObject* item) {
    const Py_ssize_t index = PyNumber_AsSsize_t(item, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return std::nullopt;
    if (index < 0 || static_cast<std::size_t>(index) >= type.num_columns()) {
        PyErr_Format(PyExc_ValueError, "column index out of range: %zd", index);
        return std::nullopt;
    }
    return static_cast<std::size_t>(index);
}

}  // namespace vorn::py
