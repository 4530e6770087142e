// The Arrow PyCapsule interface of RowType and Rows: Arrow C data interface
// structures in capsules named "arrow_schema", "arrow_array" and
// "arrow_array_stream", which pyarrow, Polars and DuckDB take without this
// module importing any of them.
//
// The rows are converted when an array or a stream is exported, in one pass
// without the interpreter lock; the exported arrays own their memory and do
// not need the result part afterwards. A requested_schema must be an
// "arrow_schema" capsule or None; it is answered with the rows' own schema,
// which the interface allows (the consumer casts if it asked for another).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/result_part.hpp"
#include "proto/row_type.hpp"

namespace vorn::py {

// RowType.__arrow_c_schema__(): text and bytes as string and binary.
PyObject* row_type_arrow_schema(const proto::RowType& type);

// Rows.__arrow_c_schema__(), __arrow_c_array__(requested_schema=None) and
// __arrow_c_stream__(requested_schema=None), their arguments parsed by the
// method table (requested_schema nullptr when not given). Rows that cannot be
// converted raise what to_list() raises for them.
PyObject* rows_arrow_schema(const proto::ResultPart& part);
PyObject* rows_arrow_array(const proto::ResultPart& part, PyObject* requested_schema);
PyObject* rows_arrow_stream(const proto::ResultPart& part, PyObject* requested_schema);

}  // namespace vorn::py
