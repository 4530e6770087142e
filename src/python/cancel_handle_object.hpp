// The Python class CancelHandle: its own sending end of the session's command
// queue (it keeps the session alive) and the GUID of one query.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/guid.hpp"
#include "session/command_sender.hpp"

namespace vorn::py {

PyTypeObject* cancel_handle_type();

PyObject* make_cancel_handle(session::CommandSender sender, proto::Guid guid);

}  // namespace vorn::py
