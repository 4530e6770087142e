#include "value_conversion.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "proto/row_view.hpp"
#include "proto/utf8.hpp"
#include "raise_text.hpp"

namespace vorn::py {
namespace {

using proto::PhysicalKind;

template <typename T>
T load_le(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = reinterpret_cast<unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value / 2; ++i) std::swap(b[i], b[sizeof value - 1 - i]);
    }
    return value;
}

template <typename T>
PyObject* scalar_object(const std::byte* p) {
    const T v = load_le<T>(p);
    if constexpr (std::is_floating_point_v<T>) {
        return PyFloat_FromDouble(static_cast<double>(v));
    } else if constexpr (std::is_signed_v<T>) {
        return PyLong_FromLongLong(static_cast<long long>(v));
    } else {
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    }
}

PyObject* bool_cell(const std::byte* row, std::size_t, std::size_t offset) {
    PyObject* result = row[offset] != std::byte{0} ? Py_True : Py_False;
    Py_INCREF(result);
    return result;
}

template <typename T>
PyObject* scalar_cell(const std::byte* row, std::size_t, std::size_t offset) {
    return scalar_object<T>(row + offset);
}

template <typename T>
PyObject* pair_cell(const std::byte* row, std::size_t, std::size_t offset) {
    PyObject* first = scalar_object<T>(row + offset);
    if (first == nullptr) return nullptr;
    PyObject* second = scalar_object<T>(row + offset + sizeof(T));
    if (second == nullptr) {
        Py_DECREF(first);
        return nullptr;
    }
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(first);
        Py_DECREF(second);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, first);
    PyTuple_SET_ITEM(pair, 1, second);
    // Two numbers cannot be part of a cycle: the collector need not track it.
    PyObject_GC_UnTrack(pair);
    return pair;
}

// The payload [offset, offset + length) of a VarLen cell, or false when it
// does not lie inside the row.
bool payload_of(const std::byte* row, std::size_t row_len, std::size_t cell, const char*& data,
                Py_ssize_t& size) {
    const std::uint64_t begin = load_le<std::uint32_t>(row + cell);
    const std::uint64_t length = load_le<std::uint32_t>(row + cell + 4);
    if (begin + length > row_len) return false;
    data = reinterpret_cast<const char*>(row) + begin;
    size = static_cast<Py_ssize_t>(length);
    return true;
}

PyObject* text_cell(const std::byte* row, std::size_t row_len, std::size_t offset) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!payload_of(row, row_len, offset, data, size)) return nullptr;
    PyObject* text = PyUnicode_DecodeUTF8(data, size, "strict");
    if (text != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
    // Report the first bad sequence in our own words.
    const auto error = proto::check_utf8(std::span<const std::byte>(
        reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)));
    if (error) {
        PyErr_Clear();
        raise_text(PyExc_RuntimeError, error->display());
    }
    return nullptr;
}

PyObject* bytes_cell(const std::byte* row, std::size_t row_len, std::size_t offset) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!payload_of(row, row_len, offset, data, size)) return nullptr;
    return PyBytes_FromStringAndSize(data, size);
}

template <template <typename> class Cell>
RowConverter::CellFn by_width(PhysicalKind kind, std::uint8_t width) {
    const bool is_signed = kind == PhysicalKind::Int || kind == PhysicalKind::IntPair;
    const bool is_float = kind == PhysicalKind::Float || kind == PhysicalKind::FloatPair;
    if (is_float) return width == 32 ? Cell<float>::fn : Cell<double>::fn;
    switch (width) {
        case 8:
            return is_signed ? Cell<std::int8_t>::fn : Cell<std::uint8_t>::fn;
        case 16:
            return is_signed ? Cell<std::int16_t>::fn : Cell<std::uint16_t>::fn;
        case 32:
            return is_signed ? Cell<std::int32_t>::fn : Cell<std::uint32_t>::fn;
        default:
            return is_signed ? Cell<std::int64_t>::fn : Cell<std::uint64_t>::fn;
    }
}

template <typename T>
struct ScalarCell {
    static constexpr RowConverter::CellFn fn = scalar_cell<T>;
};
template <typename T>
struct PairCell {
    static constexpr RowConverter::CellFn fn = pair_cell<T>;
};

RowConverter::CellFn choose_cell_fn(const proto::Column& column) {
    const proto::PhysicalType& physical = column.physical;
    switch (physical.kind()) {
        case PhysicalKind::Bool:
            return bool_cell;
        case PhysicalKind::VarLen:
            return column.type.is_text() ? text_cell : bytes_cell;
        case PhysicalKind::Int:
        case PhysicalKind::UInt:
        case PhysicalKind::Float:
            return by_width<ScalarCell>(physical.kind(), physical.width());
        case PhysicalKind::IntPair:
        case PhysicalKind::UIntPair:
        case PhysicalKind::FloatPair:
            return by_width<PairCell>(physical.kind(), physical.width());
    }
    return bytes_cell;
}

}  // namespace

PyObject* raise_malformed_row(std::size_t row_index, const std::string& what) {
    raise_text(PyExc_RuntimeError, proto::malformed_row_message(row_index, what));
    return nullptr;
}

RowConverter::RowConverter(proto::RowType type) : type_(std::move(type)) {
    const auto columns = type_.columns();
    columns_.reserve(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const proto::Column& column = columns[j];
        ColumnConverter conv;
        conv.fn = choose_cell_fn(column);
        conv.offset = column.offset;
        conv.nullable = column.nullable;
        if (column.nullable) {
            // Column j's bit: bit j % 8 of byte row_size - 1 - j / 8.
            conv.null_byte = static_cast<std::uint16_t>(type_.row_size() - 1U - j / 8U);
            conv.null_mask = static_cast<std::uint8_t>(1U << (j % 8U));
        }
        columns_.push_back(conv);
    }
    fixed_len_ = type_.any_nullable() ? type_.row_size() : type_.unaligned_size();
}

PyObject* RowConverter::raise_malformed(std::span<const std::byte> row,
                                        std::size_t row_index) const {
    // The slow, fully checked walk names the first thing that does not fit.
    return raise_malformed_row(row_index, proto::first_misfit(type_, row));
}

PyObject* RowConverter::convert_cell(std::span<const std::byte> row, std::size_t row_index,
                                     const ColumnConverter& c) const {
    const std::byte* data = row.data();
    if (c.nullable && (std::to_integer<std::uint8_t>(data[c.null_byte]) & c.null_mask) != 0) {
        return Py_NewRef(Py_None);
    }
    PyObject* value = c.fn(data, row.size(), c.offset);
    if (value == nullptr && PyErr_Occurred() == nullptr) return raise_malformed(row, row_index);
    return value;
}

PyObject* RowConverter::convert(std::span<const std::byte> row, std::size_t row_index) const {
    // One length check covers every cell and bitmap byte; only payloads are
    // checked per value.
    if (row.size() < fixed_len_) return raise_malformed(row, row_index);
    const auto n = static_cast<Py_ssize_t>(columns_.size());
    PyObject* tuple = PyTuple_New(n);
    if (tuple == nullptr) return nullptr;
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* value = convert_cell(row, row_index, columns_[static_cast<std::size_t>(j)]);
        if (value == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, j, value);
    }
    // Every value is a number, a string, bytes, None or an untracked pair, so
    // the row cannot be part of a cycle; untracked, a million rows cost the
    // cyclic collector nothing (CPython untracks such tuples itself, but only
    // once a collection has walked them).
    PyObject_GC_UnTrack(tuple);
    return tuple;
}

bool RowConverter::convert_columns(std::span<const std::byte> row, std::size_t row_index,
                                   std::span<const std::size_t> chosen,
                                   std::span<PyObject* const> lists) const {
    if (row.size() < fixed_len_) {
        raise_malformed(row, row_index);
        return false;
    }
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        PyObject* value = convert_cell(row, row_index, columns_[chosen[k]]);
        if (value == nullptr) return false;
        PyList_SET_ITEM(lists[k], static_cast<Py_ssize_t>(row_index), value);
    }
    return true;
}

}  // namespace vorn::py
