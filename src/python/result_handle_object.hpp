// The Python class ResultHandle: the reply receiver of one submitted query and,
// once the reply is taken, its cached outcome.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/server_message.hpp"
#include "session/sync/oneshot.hpp"

namespace vorn::py {

PyTypeObject* result_handle_type();

PyObject* make_result_handle(session::OneshotReceiver<proto::MultiResult> receiver);

}  // namespace vorn::py
