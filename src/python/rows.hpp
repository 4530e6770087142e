// Rows: the Python face of one result part.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "proto/result_part.hpp"
#include "value_conversion.hpp"

namespace vorn::py {

// What a Rows object and its iterators share: the immutable result part and
// the per-column converters chosen once for its row type.
struct RowsData {
    explicit RowsData(std::shared_ptr<const proto::ResultPart> p)
        : part(std::move(p)), converter(part->row_type()) {}

    std::shared_ptr<const proto::ResultPart> part;
    RowConverter converter;
};

// Calls fn(row, index) for every row in order until it returns false (with an
// exception set). Returns false with an exception set when fn does, or for a
// malformed part: RuntimeError "row N is malformed: ..." as to_list() raises.
template <typename Fn>
bool walk_rows(const RowsData& data, Fn&& fn) {
    const std::size_t count = data.part->row_count();
    proto::RowCursor cursor;
    for (std::size_t i = 0; i < count; ++i) {
        auto next = data.part->next_row(cursor);
        if (!next) {
            raise_malformed_row(i, next.error().display());
            return false;
        }
        if (!next->has_value()) {
            // The walk and the row count disagree: a broken part, not a user error.
            PyErr_SetString(PyExc_SystemError, "result part ended before its row count");
            return false;
        }
        if (!fn(**next, i)) return false;
    }
    return true;
}

PyTypeObject* rows_type();

// A new Rows object for a received part (new reference), or nullptr with an
// exception set. Nothing is decoded here.
PyObject* make_rows(std::shared_ptr<const proto::ResultPart> part);

}  // namespace vorn::py
