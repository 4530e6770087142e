#include "packed_columns.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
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

// A new bytes or bytearray object (`make`) of rows * per_row bytes, not set.
PyRef new_buffer(std::size_t rows, std::size_t per_row,
                 PyObject* (*make)(const char*, Py_ssize_t)) {
    if (per_row != 0 && rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / per_row) {
        PyErr_NoMemory();
        return PyRef();
    }
    return PyRef::steal(make(nullptr, static_cast<Py_ssize_t>(rows * per_row)));
}

// Whether every block holds fixed-size rows back to back, each long enough
// for all cells: then they can be read without a walk.
bool fixed_size_blocks(const proto::ResultPart& part, const RowConverter& converter) {
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t row_size = block.row_size();
        if (block.has_row_offs() || block.row_data().size() != block.row_count() * row_size ||
            (block.row_count() > 0 && !converter.holds_cells(block.row_data().first(row_size)))) {
            return false;
        }
    }
    return true;
}

void copy_fixed_size_rows(const proto::ResultPart& part, const std::vector<Segment>& segments,
                          std::byte* out) {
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
}

// Where masked cells go: the record of the first row and its null bytes.
struct MaskedOut {
    std::byte* cells;
    std::byte* nulls;
    std::size_t record;  // bytes of cells per row
    std::size_t width;   // null bytes per row
};

struct Pair {
    std::uint64_t first, second;
};

// A NULL's cell is zero; kept with a mask rather than a branch, as NULLs come
// in no order that a predictor learns.
template <typename Word>
Word keep_if(Word word, std::uint64_t keep) {
    if constexpr (std::is_same_v<Word, Pair>) {
        return Pair{word.first & keep, word.second & keep};
    } else {
        return static_cast<Word>(word & static_cast<Word>(keep));
    }
}

// One column of `count` rows of `row_size` bytes from `rows`; `k`: its place
// among the chosen columns.
template <typename Word>
void copy_column(const std::byte* rows, std::size_t row_size, std::size_t count, const Cell& c,
                 std::size_t k, const MaskedOut& out) {
    // Locals, which the byte stores below cannot alias: kept in registers.
    const std::size_t from = c.from, null_byte = c.null_byte, record = out.record,
                      width = out.width;
    const std::uint8_t null_mask = c.null_mask;
    std::byte* cells = out.cells + c.at;
    std::byte* nulls = out.nulls + k;
    for (std::size_t r = 0; r < count; ++r, rows += row_size, cells += record, nulls += width) {
        const bool null = (std::to_integer<std::uint8_t>(rows[null_byte]) & null_mask) != 0;
        Word word;
        std::memcpy(&word, rows + from, sizeof(Word));
        word = keep_if(word, null ? 0 : ~std::uint64_t{0});
        std::memcpy(cells, &word, sizeof(Word));
        *nulls = std::byte{null};
    }
}

// The cells of one row, for any cell size.
void copy_row(std::span<const std::byte> row, std::span<const Cell> cells, std::byte* out,
              std::byte* nulls) {
    for (const Cell& c : cells) {
        const bool null = (std::to_integer<std::uint8_t>(row[c.null_byte]) & c.null_mask) != 0;
        if (null) {
            std::memset(out + c.at, 0, c.size);
        } else {
            std::memcpy(out + c.at, row.data() + c.from, c.size);
        }
        *nulls++ = std::byte{null};
    }
}

// Rows in runs short enough to stay in the first-level cache while each
// column is copied with its own loop.
constexpr std::size_t kRun = 256;

void copy_masked_rows(const proto::ResultPart& part, std::span<const Cell> cells, MaskedOut out) {
    for (const proto::RowsBuffer& block : part.buffers()) {
        const std::size_t row_size = block.row_size();
        const std::byte* rows = block.row_data().data();
        for (std::size_t done = 0; done < block.row_count(); done += kRun) {
            const std::size_t count = std::min(kRun, block.row_count() - done);
            const std::byte* run = rows + done * row_size;
            for (std::size_t k = 0; k < cells.size(); ++k) {
                const Cell& c = cells[k];
                switch (c.size) {
                    case 1:
                        copy_column<std::uint8_t>(run, row_size, count, c, k, out);
                        break;
                    case 2:
                        copy_column<std::uint16_t>(run, row_size, count, c, k, out);
                        break;
                    case 4:
                        copy_column<std::uint32_t>(run, row_size, count, c, k, out);
                        break;
                    case 8:
                        copy_column<std::uint64_t>(run, row_size, count, c, k, out);
                        break;
                    case 16:
                        copy_column<Pair>(run, row_size, count, c, k, out);
                        break;
                    default:
                        for (std::size_t r = 0; r < count; ++r) {
                            copy_row(std::span(run + r * row_size, row_size), std::span(&c, 1),
                                     out.cells + r * out.record, out.nulls + r * out.width + k);
                        }
                }
            }
            out.cells += count * out.record;
            out.nulls += count * out.width;
        }
    }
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
    if (fixed_size_blocks(*data.part, converter)) {
        copy_fixed_size_rows(*data.part, segments, out);
        return bytes.release();
    }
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
    // Byte arrays, so that NumPy's views of them can be written to.
    PyRef cells = new_buffer(count, chosen.record, PyByteArray_FromStringAndSize);
    if (!cells) return nullptr;
    PyRef nulls = new_buffer(count, chosen.cells.size(), PyByteArray_FromStringAndSize);
    if (!nulls) return nullptr;
    MaskedOut out{reinterpret_cast<std::byte*>(PyByteArray_AS_STRING(cells.get())),
                  reinterpret_cast<std::byte*>(PyByteArray_AS_STRING(nulls.get())), chosen.record,
                  chosen.cells.size()};
    const RowConverter& converter = data.converter();
    if (fixed_size_blocks(*data.part, converter)) {
        copy_masked_rows(*data.part, chosen.cells, out);
        return PyTuple_Pack(2, cells.get(), nulls.get());
    }
    // The same walk and checks as to_list(), so a faulty row fails alike.
    const bool walked = walk_rows(data, [&](std::span<const std::byte> row, std::size_t i) {
        if (!converter.holds_cells(row)) {
            converter.raise_malformed(row, i);
            return false;
        }
        copy_row(row, chosen.cells, out.cells, out.nulls);
        out.cells += out.record;
        out.nulls += out.width;
        return true;
    });
    if (!walked) return nullptr;
    return PyTuple_Pack(2, cells.get(), nulls.get());
}

}  // namespace vorn::py
