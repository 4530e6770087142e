// The Python class CancelHandle: a share of the session's sending end (which
// keeps the session alive) and the GUID of one query.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "proto/guid.hpp"
#include "session/net/command_sender.hpp"

namespace vorn::py {

PyTypeObject* cancel_handle_type();

PyObject* make_cancel_handle(std::shared_ptr<session::CommandSender> sender, proto::Guid guid);

}  // namespace vorn::py
