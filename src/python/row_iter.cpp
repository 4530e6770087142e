// RowIter: a cursor over the rows of a result part, which it keeps alive.
#include "row_iter.hpp"

#include <new>

#include "borrow.hpp"
#include "exception_boundary.hpp"
#include "final_type.hpp"
#include "proto/result_part.hpp"

namespace vorn::py {
namespace {

struct RowIterState {
    BorrowFlag borrow;
    std::shared_ptr<const RowsData> data;
    proto::RowCursor cursor;
    std::size_t next_index = 0;  // of the row the cursor points at, for error messages

    explicit RowIterState(std::shared_ptr<const RowsData> d) : data(std::move(d)) {}
};

PyObject* iter_self(PyObject* self) {
    Py_INCREF(self);
    return self;
}

PyObject* iter_next(PyObject* self) {
    RowIterState& st = state_of<RowIterState>(self);
    // Converting may run Python code (an allocation can start a collection), which
    // could try to advance the same iterator.
    auto guard = ExclusiveBorrow::acquire(st.borrow);
    if (!guard) return nullptr;
    auto next = st.data->part->next_row(st.cursor);
    if (!next) return raise_malformed_row(st.next_index, next.error().display());
    if (!next->has_value()) {
        // The end, also on every later call: StopIteration with the empty string.
        PyObject* empty = PyUnicode_FromStringAndSize("", 0);
        if (empty == nullptr) return nullptr;
        PyErr_SetObject(PyExc_StopIteration, empty);
        Py_DECREF(empty);
        return nullptr;
    }
    const std::size_t index = st.next_index++;
    return st.data->converter().convert(**next, index);
}

const PyType_Slot iter_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python iterator over Rows")},
    {Py_tp_iter, reinterpret_cast<void*>(iter_self)},
    {Py_tp_iternext, slot<iter_next>},
};

}  // namespace

PyTypeObject* row_iter_type() {
    static auto type = final_type<RowIterState>("_vorn_driver_py.RowIter", iter_slots);
    return type.get();
}

PyObject* make_row_iter(std::shared_ptr<const RowsData> data) {
    return new_instance<RowIterState>(row_iter_type(), std::move(data));
}

}  // namespace vorn::py
