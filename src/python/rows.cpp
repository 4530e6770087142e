// Rows: row count, iteration, and conversion to a list, packed bytes, NumPy,
// pandas, Arrow and Polars. The result part is shared and never changes, so
// every method only reads.
#include "rows.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "args.hpp"
#include "arrow_capsules.hpp"
#include "conversion_scripts.hpp"
#include "final_type.hpp"
#include "proto/log.hpp"
#include "proto/row_access_error.hpp"
#include "py_ref.hpp"
#include "row_iter.hpp"
#include "row_type_object.hpp"

namespace vorn::py {
namespace {

constexpr std::string_view kLogTarget = "kestrun_types::py";

struct RowsState {
    std::shared_ptr<const RowsData> data;
};

const RowsData& data_of(PyObject* self) {
    return *state_of<RowsState>(self).data;
}

Py_ssize_t rows_len(PyObject* self) {
    return static_cast<Py_ssize_t>(data_of(self).part->row_count());
}

PyObject* rows_iter(PyObject* self) {
    return make_row_iter(state_of<RowsState>(self).data);
}

PyObject* rows_repr(PyObject* self) {
    const std::string text = data_of(self).part->debug();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* rows_row_type(PyObject* self, void*) {
    return make_row_type_object(data_of(self).part->row_type());
}

PyObject* rows_to_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("Rows.to_list", {}, args, nargs, kwnames, nullptr)) return nullptr;
    const RowsData& data = data_of(self);
    const std::size_t count = data.part->row_count();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    proto::RowCursor cursor;
    for (std::size_t i = 0; i < count; ++i) {
        auto next = data.part->next_row(cursor);
        if (!next) return raise_malformed_row(i, next.error().display());
        if (!next->has_value()) {
            // The walk and the row count disagree: a broken part, not a user error.
            PyErr_SetString(PyExc_SystemError, "result part ended before its row count");
            return nullptr;
        }
        PyObject* tuple = data.converter.convert(**next, i);
        if (tuple == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple);
    }
    return list.release();
}

PyObject* rows_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    if (!parse_args("Rows.to_bytes", {}, args, nargs, kwnames, nullptr)) return nullptr;
    const RowsData& data = data_of(self);
    const proto::RowType& type = data.part->row_type();
    if (type.any_nullable() || type.is_varlen()) {
        PyErr_SetString(PyExc_ValueError,
                        "All column types must be non-nullable and of fixed size");
        return nullptr;
    }
    proto::log(proto::LogLevel::Warn, kLogTarget,
               "Realigning rows, which involves a lot of copying!");
    const std::size_t record = type.unaligned_size();
    const std::size_t count = data.part->row_count();
    if (record != 0 && count > static_cast<std::size_t>(PY_SSIZE_T_MAX) / record) {
        return PyErr_NoMemory();
    }
    const std::size_t total = count * record;
    PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
    if (!bytes) return nullptr;
    char* out = PyBytes_AS_STRING(bytes.get());
    // Fixed-size rows lie back to back in each block; a row's cells are its
    // first `record` bytes, and only the padding after them is dropped.
    std::size_t first_row = 0;
    for (const proto::RowsBuffer& block : data.part->buffers()) {
        const std::size_t rows = block.row_count();
        const std::size_t row_size = block.row_size();
        const auto block_data = block.row_data();
        if (block_data.size() != rows * row_size || row_size < record) {
            const proto::RowAccessError error{proto::RowAccessErrorKind::RowSizeMismatch, first_row,
                                              block_data.size(), rows, row_size};
            return raise_malformed_row(first_row, error.display());
        }
        if (row_size == record) {
            if (!block_data.empty()) std::memcpy(out, block_data.data(), block_data.size());
            out += block_data.size();
        } else {
            for (std::size_t i = 0; i < rows; ++i, out += record) {
                std::memcpy(out, block_data.data() + i * row_size, record);
            }
        }
        first_row += rows;
    }
    return bytes.release();
}

PyObject* rows_to_numpy(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    if (!parse_args("Rows.to_numpy", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return run_conversion_script(ConversionScript::Numpy, self);
}

PyObject* rows_to_pandas(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    if (!parse_args("Rows.to_pandas", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return run_conversion_script(ConversionScript::Pandas, self);
}

PyObject* rows_to_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    if (!parse_args("Rows.to_arrow", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return run_conversion_script(ConversionScript::Arrow, self);
}

PyObject* rows_to_polars(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    if (!parse_args("Rows.to_polars", {}, args, nargs, kwnames, nullptr)) return nullptr;
    return run_conversion_script(ConversionScript::Polars, self);
}

PyObject* rows_arrow_c_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return rows_arrow_schema(*data_of(self).part, args, nargs, kwnames);
}

PyObject* rows_arrow_c_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return rows_arrow_array(*data_of(self).part, args, nargs, kwnames);
}

PyObject* rows_arrow_c_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return rows_arrow_stream(*data_of(self).part, args, nargs, kwnames);
}

PyMethodDef rows_methods[] = {
    {"to_list", as_method(rows_to_list), METH_FASTCALL | METH_KEYWORDS,
     "to_list($self)\n--\n\n"
     "Converts rows to a Python list of lists of appropriate Python data types"},
    {"to_bytes", as_method(rows_to_bytes), METH_FASTCALL | METH_KEYWORDS,
     "to_bytes($self)\n--\n\n"
     "Converts rows to Python bytes (little-endian) if all data types are non-nullable and of "
     "fixed size"},
    {"to_numpy", as_method(rows_to_numpy), METH_FASTCALL | METH_KEYWORDS,
     "to_numpy($self)\n--\n\n"
     "Converts rows to a NumPy array of appropriate NumPy data types (requires numpy)"},
    {"to_pandas", as_method(rows_to_pandas), METH_FASTCALL | METH_KEYWORDS,
     "to_pandas($self)\n--\n\n"
     "Converts rows to a Pandas dataframe of appropriate NumPy/Pandas data types (requires "
     "pandas)"},
    {"to_arrow", as_method(rows_to_arrow), METH_FASTCALL | METH_KEYWORDS,
     "to_arrow($self)\n--\n\nConverts rows to a PyArrow Table (requires pyarrow)"},
    {"to_polars", as_method(rows_to_polars), METH_FASTCALL | METH_KEYWORDS,
     "to_polars($self)\n--\n\nConverts rows to a Polars DataFrame (requires polars)"},
    {"__arrow_c_schema__", as_method(rows_arrow_c_schema), METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_schema__($self)\n--\n\nExports the Arrow schema of the rows in a PyCapsule"},
    {"__arrow_c_array__", as_method(rows_arrow_c_array), METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
     "Exports the rows as an Arrow record batch in a pair of PyCapsules (schema, array)"},
    {"__arrow_c_stream__", as_method(rows_arrow_c_stream), METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
     "Exports the rows as an Arrow stream of one record batch in a PyCapsule"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef rows_getset[] = {
    {"row_type", rows_row_type, nullptr, "Row type of rows", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot rows_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<RowsState>)},
    {Py_tp_doc, const_cast<char*>("VORN query result rows")},
    {Py_tp_repr, reinterpret_cast<void*>(rows_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(rows_iter)},
    {Py_sq_length, reinterpret_cast<void*>(rows_len)},
    {Py_mp_length, reinterpret_cast<void*>(rows_len)},
    {Py_tp_methods, rows_methods},
    {Py_tp_getset, rows_getset},
    {0, nullptr},
};

PyType_Spec rows_spec = {
    "_vorn_driver_py.Rows",
    static_cast<int>(sizeof(Instance<RowsState>)),
    0,
    Py_TPFLAGS_DEFAULT,
    rows_slots,
};

}  // namespace

PyTypeObject* rows_type() {
    static TypeOnce once;
    return once.get(rows_spec);
}

PyObject* make_rows(std::shared_ptr<const proto::ResultPart> part) {
    if (!part) {
        PyErr_SetString(PyExc_SystemError, "make_rows called without a result part");
        return nullptr;
    }
    std::shared_ptr<const RowsData> data;
    try {
        data = std::make_shared<const RowsData>(std::move(part));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return new_instance<RowsState>(rows_type(), RowsState{std::move(data)});
}

}  // namespace vorn::py
