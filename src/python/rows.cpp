// Rows: row count, iteration, and conversion to a list, packed bytes, NumPy,
// pandas, Arrow and Polars. The result part is shared and never changes, so
// every method only reads.
#include "rows.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "args.hpp"
#include "arrow_capsules.hpp"
#include "column_values.hpp"
#include "conversion_scripts.hpp"
#include "final_type.hpp"
#include "method_table.hpp"
#include "packed_columns.hpp"
#include "proto/log.hpp"
#include "proto/row_access_error.hpp"
#include "py_ref.hpp"
#include "row_iter.hpp"
#include "row_type_object.hpp"

namespace vorn::py {
namespace {

// Target under which to_bytes logs its realignment warning.
constexpr std::string_view kLogTarget = "kestrun_types::py";

// Only a shared pointer is stored, so a Rows object and every RowIter made from it share one
// RowsData and, with it, the converter chosen on first use.
struct RowsState {
    std::shared_ptr<const RowsData> data;
};

// Dereferenced unchecked: make_rows refuses a null part and always stores a non-null RowsData.
const RowsData& data_of(PyObject* self) {
    return *state_of<RowsState>(self).data;
}

// Reads the part's row count without decoding any row.
Py_ssize_t rows_len(PyObject* self) {
    return static_cast<Py_ssize_t>(data_of(self).part->row_count());
}

// Each iter() call returns a new RowIter at the first row that shares the data, so several
// iterations over one Rows can run side by side.
PyObject* rows_iter(PyObject* self) {
    return make_row_iter(state_of<RowsState>(self).data);
}

PyObject* rows_repr(PyObject* self) {
    const std::string text = data_of(self).part->debug();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// A new RowType object, holding its own copy of the row type, on every access.
PyObject* rows_row_type(PyObject* self, void*) {
    return make_row_type_object(data_of(self).part->row_type());
}

// Preallocates row_count slots, then walk_rows fills slot i with the tuple for row i, in order.
PyObject* rows_to_list(PyObject* self, Args) {
    const RowsData& data = data_of(self);
    const std::size_t count = data.part->row_count();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    // Untracked while it fills, the list is not walked by every collection
    // that the new tuples set off; nothing else can reach it until it returns.
    PyObject_GC_UnTrack(list.get());
    const RowConverter& converter = data.converter();
    // A failed conversion returns false, which stops the walk with its exception kept; a malformed
    // block or a short walk also ends it with an exception set.
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        PyObject* tuple = converter.convert(row, i);
        if (tuple == nullptr) return false;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple);
        return true;
    });
    // On failure the PyRef releases the still untracked list together with the tuples already
    // placed in it.
    if (!walked) return nullptr;
    // Tracked again only once the walk has reached the row count, so the returned list takes part
    // in cycle collection like any other.
    PyObject_GC_Track(list.get());
    return list.release();
}

PyObject* rows_to_bytes(PyObject* self, Args) {
    const RowsData& data = data_of(self);
    const proto::RowType& type = data.part->row_type();
    // Only rows with fixed-size, non-nullable columns are handled, their cells taken as the first
    // unaligned_size bytes of each row; anything else raises ValueError before any copy.
    if (type.any_nullable() || type.is_varlen()) {
        PyErr_SetString(PyExc_ValueError,
                        "All column types must be non-nullable and of fixed size");
        return nullptr;
    }
    // Logged on every call, also when no padding has to be dropped.
    proto::log(proto::LogLevel::Warn, kLogTarget,
               "Realigning rows, which involves a lot of copying!");
    const std::size_t record = type.unaligned_size();
    const std::size_t count = data.part->row_count();
    // Keeps count * record within PY_SSIZE_T_MAX: with record 16, count may be at most
    // PY_SSIZE_T_MAX / 16, and a larger count raises MemoryError. A record of 0 skips the check
    // and yields empty bytes.
    if (record != 0 && count > static_cast<std::size_t>(PY_SSIZE_T_MAX) / record) {
        return PyErr_NoMemory();
    }
    const std::size_t total = count * record;
    // A null source leaves the new bytes object's contents to be written by the copies below.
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
        // A block must hold exactly rows * row_size bytes, each row at least record bytes wide;
        // otherwise RuntimeError names first_row, the block's first row, with its sizes.
        if (block_data.size() != rows * row_size || row_size < record) {
            const proto::RowAccessError error{proto::RowAccessErrorKind::RowSizeMismatch, first_row,
                                              block_data.size(), rows, row_size};
            return raise_malformed_row(first_row, error.display());
        }
        // Rows without padding copy as one block; memcpy is skipped for an empty block, whose data
        // pointer may be null.
        if (row_size == record) {
            if (!block_data.empty()) std::memcpy(out, block_data.data(), block_data.size());
            out += block_data.size();
        } else {
            // With padding, e.g. row_size 16 and record 12, bytes 0 to 11 of each row are copied,
            // the source steps 16 bytes and out steps 12.
            for (std::size_t i = 0; i < rows; ++i, out += record) {
                std::memcpy(out, block_data.data() + i * row_size, record);
            }
        }
        // first_row counts the rows of earlier blocks, so an error names the first row of the
        // failing block.
        first_row += rows;
    }
    return bytes.release();
}

// The columns argument goes unchanged to the helper, which checks it.
PyObject* rows_packed_columns(PyObject* self, Args args) {
    return pack_columns(data_of(self), args[0]);
}

PyObject* rows_masked_columns(PyObject* self, Args args) {
    return pack_masked_columns(data_of(self), args[0]);
}

PyObject* rows_column_values(PyObject* self, Args args) {
    return column_values(data_of(self), args[0]);
}

PyObject* rows_to_numpy(PyObject* self, Args args) {
    bool masked = false;
    // An omitted masked stays False; a value arg_bool refuses fails with its exception set. The
    // script then gets Py_True or Py_False.
    if (args[0] != nullptr && !arg_bool(args[0], "masked", masked)) return nullptr;
    return run_conversion_script(ConversionScript::Numpy, self, masked ? Py_True : Py_False);
}

// An omitted dtype_backend is passed to the script as None.
PyObject* rows_to_pandas(PyObject* self, Args args) {
    // The script checks the value, worded as pandas words it.
    return run_conversion_script(ConversionScript::Pandas, self,
                                 args[0] != nullptr ? args[0] : Py_None);
}

// to_arrow and to_polars give their scripts only the Rows object.
PyObject* rows_to_arrow(PyObject* self, Args) {
    return run_conversion_script(ConversionScript::Arrow, self);
}

PyObject* rows_to_polars(PyObject* self, Args) {
    return run_conversion_script(ConversionScript::Polars, self);
}

PyObject* rows_arrow_c_schema(PyObject* self, Args) {
    // The Arrow exports read the shared part directly, not through the row converter;
    // requested_schema, when taken, is passed through as received.
    return rows_arrow_schema(*data_of(self).part);
}

PyObject* rows_arrow_c_array(PyObject* self, Args args) {
    return rows_arrow_array(*data_of(self).part, args[0]);
}

PyObject* rows_arrow_c_stream(PyObject* self, Args args) {
    return rows_arrow_stream(*data_of(self).part, args[0]);
}

constexpr char kClassName[] = "Rows";
constexpr Method kToList{"to_list",
                         {},
                         "Converts rows to a Python list of lists of appropriate Python data types",
                         rows_to_list};
constexpr Method kToBytes{"to_bytes",
                          {},
                          "Converts rows to Python bytes (little-endian) if all data types are "
                          "non-nullable and of fixed size",
                          rows_to_bytes};
constexpr Method kPackedColumns{"packed_columns",
                                {"columns"},
                                "Packs the cells of the given columns (indices) row after row, "
                                "little-endian and without padding; each must be non-nullable "
                                "and of fixed size",
                                rows_packed_columns};
constexpr Method kMaskedColumns{"masked_columns",
                                {"columns"},
                                "Packs the cells of the given columns (indices) as packed_columns "
                                "does, nullable ones too, a NULL as zero bytes; returns (cells, "
                                "nulls), nulls holding one byte per row and column, 1 for NULL",
                                rows_masked_columns};
constexpr Method kColumnValues{"column_values",
                               {"columns"},
                               "Converts the cells of the given columns (indices) to lists of "
                               "Python values, one list per column, as to_list converts them",
                               rows_column_values};
constexpr Method kToNumpy{
    "to_numpy",
    {"masked=False"},
    "Converts rows to a NumPy array of appropriate NumPy data types (requires numpy)",
    rows_to_numpy};
constexpr Method kToPandas{"to_pandas",
                           {"dtype_backend=None"},
                           "Converts rows to a Pandas dataframe of appropriate NumPy/Pandas data "
                           "types (requires pandas)",
                           rows_to_pandas};
constexpr Method kToArrow{
    "to_arrow", {}, "Converts rows to a PyArrow Table (requires pyarrow)", rows_to_arrow};
constexpr Method kToPolars{
    "to_polars", {}, "Converts rows to a Polars DataFrame (requires polars)", rows_to_polars};
constexpr Method kArrowCSchema{"__arrow_c_schema__",
                               {},
                               "Exports the Arrow schema of the rows in a PyCapsule",
                               rows_arrow_c_schema};
constexpr Method kArrowCArray{
    "__arrow_c_array__",
    {"requested_schema=None"},
    "Exports the rows as an Arrow record batch in a pair of PyCapsules (schema, array)",
    rows_arrow_c_array};
constexpr Method kArrowCStream{
    "__arrow_c_stream__",
    {"requested_schema=None"},
    "Exports the rows as an Arrow stream of one record batch in a PyCapsule",
    rows_arrow_c_stream};

// row_type is read-only: its entry has no setter.
PyGetSetDef rows_getset[] = {
    {"row_type", guarded_fn<rows_row_type>, nullptr, "Row type of rows", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both length slots use rows_len, so len() works whichever protocol asks.
const PyType_Slot rows_slots[] = {
    {Py_tp_doc, const_cast<char*>("VORN query result rows")},
    {Py_tp_repr, slot<rows_repr>},
    {Py_tp_iter, slot<rows_iter>},
    {Py_sq_length, slot<rows_len>},
    {Py_mp_length, slot<rows_len>},
    {Py_tp_methods, method_table<kClassName, kToList, kToBytes, kPackedColumns, kMaskedColumns,
                                 kColumnValues, kToNumpy, kToPandas, kToArrow, kToPolars,
                                 kArrowCSchema, kArrowCArray, kArrowCStream>()},
    {Py_tp_getset, rows_getset},
};

}  // namespace

// Built once, on the first call, by a function-local static.
PyTypeObject* rows_type() {
    static auto type = final_type<RowsState>("_vorn_driver_py.Rows", rows_slots);
    return type.get();
}

PyObject* make_rows(std::shared_ptr<const proto::ResultPart> part) {
    if (!part) {
        // A missing part is raised as SystemError, a fault inside the driver rather than a user
        // error.
        PyErr_SetString(PyExc_SystemError, "make_rows called without a result part");
        return nullptr;
    }
    std::shared_ptr<const RowsData> data;
    // Only std::bad_alloc is turned into MemoryError; the RowsData constructor only moves the
    // pointer in, leaving the converter unchosen.
    try {
        data = std::make_shared<const RowsData>(std::move(part));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    // The RowsData moves into the new object's state, and new_instance's result, nullptr with an
    // exception set on failure, is returned as is.
    return new_instance<RowsState>(rows_type(), RowsState{std::move(data)});
}

}  // namespace vorn::py
