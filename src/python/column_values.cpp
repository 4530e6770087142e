#include "column_values.hpp"

#include <vector>

#include "column_index.hpp"
#include "py_ref.hpp"

namespace vorn::py {

PyObject* column_values(const RowsData& data, PyObject* columns) {
    PyRef items = PyRef::steal(PySequence_Fast(columns, "columns must be a sequence of ints"));
    if (!items) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    const auto count = static_cast<Py_ssize_t>(data.part->row_count());
    std::vector<std::size_t> chosen;
    PyRef out = PyRef::steal(PyList_New(n));
    if (!out) return nullptr;
    std::vector<PyObject*> lists;  // borrowed from out
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto index =
            column_index(data.part->row_type(), PySequence_Fast_GET_ITEM(items.get(), i));
        if (!index) return nullptr;
        PyObject* list = PyList_New(count);
        if (list == nullptr) return nullptr;
        PyList_SET_ITEM(out.get(), i, list);
        chosen.push_back(*index);
        lists.push_back(list);
    }
    // The same walk and checks as to_list(), so a faulty row fails alike.
    const RowConverter& converter = data.converter();
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        return converter.convert_columns(row, i, chosen, lists);
    });
    return walked ? out.release() : nullptr;
}

}  // namespace vorn::py
