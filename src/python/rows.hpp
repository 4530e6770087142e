// Rows: the Python face of one result part.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "proto/result_part.hpp"
#include "value_conversion.hpp"

namespace vorn::py {

// What a Rows object and its iterators share: the immutable result part and
// the per-column converters chosen once for its row type.
class RowsData {
  public:
    explicit RowsData(std::shared_ptr<const proto::ResultPart> p) : part(std::move(p)) {}

    // Chosen on the first conversion: many results are taken and dropped, or
    // only counted, without one row turned into Python values. Needs the GIL,
    // which also keeps two first conversions from racing.
    const RowConverter& converter() const {
        if (!converter_) converter_.emplace(part->row_type());
        return *converter_;
    }

    const std::shared_ptr<const proto::ResultPart> part;

  private:
    mutable std::optional<RowConverter> converter_;
};

// Calls fn(row, index) for every row in order until it returns false (with an
// exception set). Returns false with an exception set when fn does, or for a
// malformed part: RuntimeError "row N is malformed: ..." as to_list() raises.
template <typename Fn>
bool walk_rows(const RowsData& data, Fn&& fn) {
    const std::size_t count = data.part->row_count();
    std::size_t i = 0;
    for (const proto::RowsBuffer& block : data.part->buffers()) {
        const std::size_t rows = block.row_count();
        const std::span<const std::byte> bytes = block.row_data();
        const std::size_t size = block.row_size();
        if (!block.has_row_offs() && bytes.size() == rows * size) {
            // Fixed-size rows back to back: the block's one size check stands
            // for the check RowsBuffer::row() repeats for every row.
            for (std::size_t r = 0; r < rows; ++r, ++i) {
                if (!fn(bytes.subspan(r * size, size), i)) return false;
            }
            continue;
        }
        for (std::size_t r = 0; r < rows; ++r, ++i) {
            auto row = block.row(r);
            if (!row) {
                raise_malformed_row(i, row.error().display());
                return false;
            }
            if (!fn(*row, i)) return false;
        }
    }
    if (i != count) {
        // The walk and the row count disagree: a broken part, not a user error.
        PyErr_SetString(PyExc_SystemError, "result part ended before its row count");
        return false;
    }
    return true;
}

PyTypeObject* rows_type();

// A new Rows object for a received part (new reference), or nullptr with an
// exception set. Nothing is decoded here.
PyObject* make_rows(std::shared_ptr<const proto::ResultPart> part);

}  // namespace vorn::py
