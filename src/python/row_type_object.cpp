// RowType: column names, type names and nullability, and the row layout sizes.
#include "row_type_object.hpp"

#include <string>

#include "arrow_capsules.hpp"
#include "final_type.hpp"
#include "method_table.hpp"
#include "py_ref.hpp"

namespace vorn::py {
namespace {

// The row type is stored by value, so a RowType object needs nothing else to stay alive;
// make_row_type_object copies it in.
struct RowTypeState {
    proto::RowType type;
};

const proto::RowType& type_of(PyObject* self) {
    return state_of<RowTypeState>(self).type;
}

// Builds a Python str from the bytes and explicit length of text, so embedded NUL bytes are kept;
// it returns nullptr with an exception set if the bytes are not valid UTF-8 or allocation fails.
PyObject* unicode_of(const std::string& text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Both the sequence and mapping length slots use this, so len(row_type) is the column count.
Py_ssize_t row_type_len(PyObject* self) {
    return static_cast<Py_ssize_t>(type_of(self).num_columns());
}

PyObject* row_type_repr(PyObject* self) {
    return unicode_of(type_of(self).display());
}

// A new list is built on every access, one (name, type name, nullable) tuple per column; for
// example, a non-nullable column "id" gives ("id", its type's display text, False). On any failure
// the PyRef drops the partly filled list.
PyObject* row_type_columns(PyObject* self, void*) {
    const auto columns = type_of(self).columns();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(columns.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const proto::Column& column = columns[i];
        PyRef name = PyRef::steal(unicode_of(column.name));
        if (!name) return nullptr;
        PyRef type_name = PyRef::steal(unicode_of(column.type.display()));
        if (!type_name) return nullptr;
        // PyTuple_Pack takes its own references, so name and type_name stay owned by their PyRefs
        // and are released at the end of each pass.
        PyObject* entry =
            PyTuple_Pack(3, name.get(), type_name.get(), column.nullable ? Py_True : Py_False);
        if (entry == nullptr) return nullptr;
        // PyList_SET_ITEM steals the tuple and fills a slot that PyList_New left empty, so no old
        // item needs releasing.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry);
    }
    return list.release();
}

PyObject* row_type_row_size(PyObject* self, void*) {
    return PyLong_FromLong(type_of(self).row_size());
}

PyObject* row_type_unaligned_size(PyObject* self, void*) {
    return PyLong_FromLong(type_of(self).unaligned_size());
}

// any_nullable and is_varlen are methods taking no arguments, not properties; PyBool_FromLong
// returns the shared True or False.
PyObject* row_type_any_nullable(PyObject* self, Args) {
    return PyBool_FromLong(type_of(self).any_nullable() ? 1 : 0);
}

PyObject* row_type_is_varlen(PyObject* self, Args) {
    return PyBool_FromLong(type_of(self).is_varlen() ? 1 : 0);
}

PyObject* row_type_arrow_c_schema(PyObject* self, Args) {
    return row_type_arrow_schema(type_of(self));
}

constexpr char kClassName[] = "RowType";
constexpr Method kAnyNullable{"any_nullable",
                              {},
                              "Returns whether any of the columns can have a null value",
                              row_type_any_nullable};
constexpr Method kIsVarlen{
    "is_varlen", {}, "Returns whether any of the columns has variable length", row_type_is_varlen};
constexpr Method kArrowCSchema{"__arrow_c_schema__",
                               {},
                               "Exports the row type as an Arrow schema in a PyCapsule",
                               row_type_arrow_c_schema};

// Each entry has a getter and a nullptr setter, so assigning to columns, row_size or
// unaligned_size raises AttributeError.
PyGetSetDef row_type_getset[] = {
    {"columns", guarded_fn<row_type_columns>, nullptr, nullptr, nullptr},
    {"row_size", guarded_fn<row_type_row_size>, nullptr, nullptr, nullptr},
    {"unaligned_size", guarded_fn<row_type_unaligned_size>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot row_type_slots[] = {
    {Py_tp_repr, slot<row_type_repr>},
    {Py_sq_length, slot<row_type_len>},
    {Py_mp_length, slot<row_type_len>},
    {Py_tp_methods, method_table<kClassName, kAnyNullable, kIsVarlen, kArrowCSchema>()},
    {Py_tp_getset, row_type_getset},
};

}  // namespace

// The function-local static builds the type once, on the first call; later calls return the same
// pointer.
PyTypeObject* row_type_object_type() {
    static auto type = final_type<RowTypeState>("_vorn_driver_py.RowType", row_type_slots);
    return type.get();
}

// The RowTypeState, with its copy of type, is made before new_instance places it in the new
// object.
PyObject* make_row_type_object(const proto::RowType& type) {
    return new_instance<RowTypeState>(row_type_object_type(), RowTypeState{type});
}

}  // namespace vorn::py
