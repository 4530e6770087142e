// The Python class CancelHandle: a share of the session's command gate (which
// keeps the session alive) and the GUID of one query.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "command_gate.hpp"
#include "proto/guid.hpp"

namespace vorn::py {

PyTypeObject* cancel_handle_type();

PyObject* make_cancel_handle(std::shared_ptr<CommandGate> gate, proto::Guid guid);

}  // namespace vorn::py
