#include "packed_columns.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "column_index.hpp"
#include "py_ref.hpp"

namespace vorn::py {
namespace {

// One memcpy per row and run of adjacent cells.
struct Segment {
    std::size_t from = 0;  // offset in the row
    std::size_t size = 0;
};

// A chosen column: its cell in the row and in the record, and its null bit
// (mask 0 for a column that is not nullable).
struct Cell {
    std::size_t from = 0;  // in the row
    std::size_t at = 0;    // in the record
    std::size_t size = 0;
    std::size_t null_byte = 0;  // in the row
    std::uint8_t null_mask = 0;
};

struct ChosenColumns {
    std::vector<Segment> segments;
    std::vector<Cell> cells;
    std::size_t record = 0;  // bytes per row
};

bool read_columns(const proto::RowType& type, PyObject* columns, bool allow_nullable,
                  ChosenColumns& out) {
    PyRef items = PyRef::steal(PySequence_Fast(columns, "columns must be a sequence of ints"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto index = column_index(type, PySequence_Fast_GET_ITEM(items.get(), i));
        if (!index) return false;
        const proto::Column& column = type.column(*index);
        if ((column.nullable && !allow_nullable) ||
            column.physical.kind() == proto::PhysicalKind::VarLen) {
            PyErr_SetString(PyExc_ValueError,
                            allow_nullable
                                ? "All column types must be of fixed size"
                                : "All column types must be non-nullable and of fixed size");
            return false;
        }
        Cell cell{column.offset, out.record, column.size, 0, 0};
        if (column.nullable) {
            // Column j's bit: bit j % 8 of byte row_size - 1 - j / 8.
            cell.null_byte = type.row_size() - 1U - *index / 8U;
            cell.null_mask = static_cast<std::uint8_t>(1U << (*index % 8U));
        }
        out.cells.push_back(cell);
        std::vector<Segment>& segments = out.segments;
        if (!segments.empty() && segments.back().from + segments.back().size == column.offset) {
            segments.back().size += column.size;
        } else {
            segments.push_back(Segment{column.offset, column.size});
        }
        out.record += column.size;
    }
    return true;
}

// The cells of a NULL: the widest fixed-size cell is a pair of 8-byte numbers.
constexpr std::size_t kMaxCell = 16;
constexpr std::byte kZeros[kMaxCell] = {};

// A copy of the common cell sizes without a call.
void copy_cell(std::byte* to, const std::byte* from, std::size_t size) {
    switch (size) {
        case 1:
            std::memcpy(to, from, 1);
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        case 8:
            std::memcpy(to, from, 8);
            break;
        case 16:
            std::memcpy(to, from, 16);
            break;
        default:
            std::memcpy(to, from, size);
    }
}

// A new bytes or bytearray object (`make`) of rows * per_row bytes, not set.
PyRef new_buffer(std::size_t rows, std::size_t per_row,
                 PyObject* (*make)(const char*, Py_ssize_t)) {
    if (per_row != 0 && rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / per_row) {
        PyErr_NoMemory();
        return PyRef();
    }
    return PyRef::steal(make(nullptr, static_cast<Py_ssize_t>(rows * per_row)));
}

// Blocks of fixed-size rows that hold whole rows: copied without a walk.
// False, having copied nothing that counts, when a block is of another kind.
bool copy_fixed_size_rows(const proto::ResultPart& part, const RowConverter& converter,
                          const std::vector<Segment>& segments, std::byte* out) {
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t row_size = block.row_size();
        if (block.has_row_offs() || block.row_data().size() != block.row_count() * row_size ||
            (block.row_count() > 0 && !converter.holds_cells(block.row_data().first(row_size)))) {
            return false;
        }
    }
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::byte* row = block.row_data().data();
        const std::size_t row_size = block.row_size();
        for (std::size_t i = 0; i < block.row_count(); ++i, row += row_size) {
            for (const Segment& s : segments) {
                std::memcpy(out, row + s.from, s.size);
                out += s.size;
            }
        }
    }
    return true;
}

}  // namespace

PyObject* pack_columns(const RowsData& data, PyObject* columns) {
    ChosenColumns chosen;
    if (!read_columns(data.part->row_type(), columns, false, chosen)) return nullptr;
    const std::vector<Segment>& segments = chosen.segments;
    PyRef bytes = new_buffer(data.part->row_count(), chosen.record, PyBytes_FromStringAndSize);
    if (!bytes) return nullptr;
    auto* out = reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.get()));
    const RowConverter& converter = data.converter();
    if (copy_fixed_size_rows(*data.part, converter, segments, out)) return bytes.release();
    // The same walk and checks as to_list(), so a faulty row fails alike.
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        if (!converter.holds_cells(row)) {
            converter.raise_malformed(row, i);
            return false;
        }
        for (const Segment& s : segments) {
            std::memcpy(out, row.data() + s.from, s.size);
            out += s.size;
        }
        return true;
    });
    if (!walked) return nullptr;
    return bytes.release();
}

PyObject* pack_masked_columns(const RowsData& data, PyObject* columns) {
    ChosenColumns chosen;
    if (!read_columns(data.part->row_type(), columns, true, chosen)) return nullptr;
    for (const Cell& c : chosen.cells) {
        if (c.size > kMaxCell) {
            PyErr_SetString(PyExc_SystemError, "a fixed-size cell wider than any known type");
            return nullptr;
        }
    }
    const std::size_t count = data.part->row_count();
    // Byte arrays, so that NumPy's views of them can be written to.
    PyRef cells = new_buffer(count, chosen.record, PyByteArray_FromStringAndSize);
    if (!cells) return nullptr;
    PyRef nulls = new_buffer(count, chosen.cells.size(), PyByteArray_FromStringAndSize);
    if (!nulls) return nullptr;
    auto* out = reinterpret_cast<std::byte*>(PyByteArray_AS_STRING(cells.get()));
    auto* null_out = reinterpret_cast<std::byte*>(PyByteArray_AS_STRING(nulls.get()));
    const RowConverter& converter = data.converter();
    // The same walk and checks as to_list(), so a faulty row fails alike.
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        if (!converter.holds_cells(row)) {
            converter.raise_malformed(row, i);
            return false;
        }
        for (const Cell& c : chosen.cells) {
            const bool null = (std::to_integer<std::uint8_t>(row[c.null_byte]) & c.null_mask) != 0;
            copy_cell(out + c.at, null ? kZeros : row.data() + c.from, c.size);
            *null_out++ = std::byte{null};
        }
        out += chosen.record;
        return true;
    });
    if (!walked) return nullptr;
    return PyTuple_Pack(2, cells.get(), nulls.get());
}

}  // namespace vorn::py
