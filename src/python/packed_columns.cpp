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

// A chosen nullable column: where its bit lies in the row and its cell in the record.
struct NullableCell {
    std::size_t null_byte = 0;  // in the row
    std::uint8_t null_mask = 0;
    std::size_t at = 0;  // in the record
    std::size_t size = 0;
    std::size_t chosen = 0;  // position among the chosen columns
};

struct ChosenColumns {
    std::vector<Segment> segments;
    std::vector<NullableCell> nullable;
    std::size_t count = 0;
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
        if (column.nullable) {
            // Column j's bit: bit j % 8 of byte row_size - 1 - j / 8.
            out.nullable.push_back(NullableCell{type.row_size() - 1U - *index / 8U,
                                                static_cast<std::uint8_t>(1U << (*index % 8U)),
                                                out.record, column.size, out.count});
        }
        std::vector<Segment>& segments = out.segments;
        if (!segments.empty() && segments.back().from + segments.back().size == column.offset) {
            segments.back().size += column.size;
        } else {
            segments.push_back(Segment{column.offset, column.size});
        }
        out.record += column.size;
        ++out.count;
    }
    return true;
}

PyRef new_bytes(std::size_t rows, std::size_t per_row) {
    if (per_row != 0 && rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / per_row) {
        PyErr_NoMemory();
        return PyRef();
    }
    return PyRef::steal(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rows * per_row)));
}

std::byte* bytes_data(const PyRef& bytes) {
    return reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.get()));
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
    PyRef bytes = new_bytes(data.part->row_count(), chosen.record);
    if (!bytes) return nullptr;
    std::byte* out = bytes_data(bytes);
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
    const std::size_t count = data.part->row_count();
    PyRef cells = new_bytes(count, chosen.record);
    if (!cells) return nullptr;
    PyRef nulls = new_bytes(count, chosen.count);
    if (!nulls) return nullptr;
    std::byte* out = bytes_data(cells);
    std::byte* null_out = bytes_data(nulls);
    if (chosen.count != 0) std::memset(null_out, 0, count * chosen.count);
    const RowConverter& converter = data.converter();
    // The same walk and checks as to_list(), so a faulty row fails alike.
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        if (!converter.holds_cells(row)) {
            converter.raise_malformed(row, i);
            return false;
        }
        std::byte* record = out;
        for (const Segment& s : chosen.segments) {
            std::memcpy(out, row.data() + s.from, s.size);
            out += s.size;
        }
        for (const NullableCell& c : chosen.nullable) {
            if ((std::to_integer<std::uint8_t>(row[c.null_byte]) & c.null_mask) != 0) {
                std::memset(record + c.at, 0, c.size);
                null_out[c.chosen] = std::byte{1};
            }
        }
        null_out += chosen.count;
        return true;
    });
    if (!walked) return nullptr;
    return PyTuple_Pack(2, cells.get(), nulls.get());
}

}  // namespace vorn::py
