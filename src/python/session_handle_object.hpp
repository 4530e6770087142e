// The Python class SessionHandle: one sending end of a session's command queue.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "session/net/command_sender.hpp"

namespace vorn::py {

PyTypeObject* session_handle_type();

// New SessionHandle owning `sender`, or nullptr with an exception set.
PyObject* make_session_handle(session::CommandSender sender);

}  // namespace vorn::py
