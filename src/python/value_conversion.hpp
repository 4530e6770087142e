// Conversion of stored rows into Python tuples.
//
// The converter of every column is chosen once per row type, when the
// RowConverter is built; converting a row is then one indirect call per column
// and no type switch per value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/row_type.hpp"

namespace vorn::py {

class RowConverter {
  public:
    explicit RowConverter(proto::RowType type);

    const proto::RowType& row_type() const { return type_; }

    // A new tuple with one value per column, or nullptr with an exception set:
    // RuntimeError for text that is not UTF-8 (the UTF-8 error text) and for a
    // row whose cell, null bit or payload lies outside it (a faulty server),
    // or the interpreter's error when an object cannot be allocated.
    // `row_index` only serves the error message.
    PyObject* convert(std::span<const std::byte> row, std::size_t row_index) const;
    // The values of the chosen columns (indices below the column count) as
    // convert() makes them, each set at row_index of its list; false with the
    // exception convert() would raise for the row (which fails as a whole when
    // short, whichever cells are chosen).
    bool convert_columns(std::span<const std::byte> row, std::size_t row_index,
                         std::span<const std::size_t> chosen,
                         std::span<PyObject* const> lists) const;

    // Whether the row is long enough for every cell (and the null bitmap).
    bool holds_cells(std::span<const std::byte> row) const { return row.size() >= fixed_len_; }
    // Sets the RuntimeError of convert() for a malformed row; returns nullptr.
    PyObject* raise_malformed(std::span<const std::byte> row, std::size_t row_index) const;

    // Converts one cell of a row that holds all cells; returns a new
    // reference. nullptr without an exception set means the value's payload
    // lies outside the row.
    using CellFn = PyObject* (*)(const std::byte* row, std::size_t row_len, std::size_t offset);

  private:
    struct ColumnConverter;
    // A new reference to the value of a cell of a row that holds all cells, or
    // nullptr with the exception set.
    PyObject* convert_cell(std::span<const std::byte> row, std::size_t row_index,
                           const ColumnConverter& c) const;

    struct ColumnConverter {
        CellFn fn = nullptr;
        std::uint16_t offset = 0;
        bool nullable = false;
        std::uint8_t null_mask = 0;
        std::uint16_t null_byte = 0;  // index of the column's bitmap byte in the row
    };

    proto::RowType type_;
    std::vector<ColumnConverter> columns_;
    // Every row must hold this many bytes: all cells, and the bitmap if any.
    std::size_t fixed_len_ = 0;
};

// Sets RuntimeError for a row that a faulty server sent: "row N is malformed: "
// and what does not fit. Returns nullptr.
PyObject* raise_malformed_row(std::size_t row_index, const std::string& what);

}  // namespace vorn::py
