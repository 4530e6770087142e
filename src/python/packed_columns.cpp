#include "packed_columns.hpp"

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

bool read_segments(const proto::RowType& type, PyObject* columns, std::vector<Segment>& out) {
    PyRef items = PyRef::steal(PySequence_Fast(columns, "columns must be a sequence of ints"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto index = column_index(type, PySequence_Fast_GET_ITEM(items.get(), i));
        if (!index) return false;
        const proto::Column& column = type.column(*index);
        if (column.nullable || column.physical.kind() == proto::PhysicalKind::VarLen) {
            PyErr_SetString(PyExc_ValueError,
                            "All column types must be non-nullable and of fixed size");
            return false;
        }
        if (!out.empty() && out.back().from + out.back().size == column.offset) {
            out.back().size += column.size;
        } else {
            out.push_back(Segment{column.offset, column.size});
        }
    }
    return true;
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
    std::vector<Segment> segments;
    if (!read_segments(data.part->row_type(), columns, segments)) return nullptr;
    std::size_t record = 0;
    for (const Segment& s : segments) record += s.size;
    const std::size_t count = data.part->row_count();
    if (record != 0 && count > static_cast<std::size_t>(PY_SSIZE_T_MAX) / record) {
        return PyErr_NoMemory();
    }
    PyRef bytes =
        PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * record)));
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

}  // namespace vorn::py
