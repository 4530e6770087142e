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

PyTypeObject* rows_type();

// A new Rows object for a received part (new reference), or nullptr with an
// exception set. Nothing is decoded here.
PyObject* make_rows(std::shared_ptr<const proto::ResultPart> part);

}  // namespace vorn::py
