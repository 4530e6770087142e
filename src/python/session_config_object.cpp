// SessionConfig: setters change the object in place and return it; build()
// starts a session with a private copy of the record.
#include "session_config_object.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.hpp"
#include "borrow.hpp"
#include "config_text.hpp"
#include "final_type.hpp"
#include "float_duration.hpp"
#include "host_address.hpp"
#include "session/runtime.hpp"
#include "session/session.hpp"
#include "session/session_config.hpp"
#include "session_handle_object.hpp"

namespace vorn::py {
namespace {

struct ConfigState {
    BorrowFlag borrow;
    session::SessionConfig config;
};

ConfigState& config_of(PyObject* self) {
    return state_of<ConfigState>(self);
}

PyObject* return_self(PyObject* self) {
    return Py_NewRef(self);
}

// Runs `change` on the record under an exclusive borrow and returns self.
template <typename Change>
PyObject* update(PyObject* self, Change&& change) {
    auto guard = ExclusiveBorrow::acquire(config_of(self).borrow);
    if (!guard) return nullptr;
    change(config_of(self).config);
    return return_self(self);
}

bool duration_arg(PyObject* obj, const char* name, session::Duration& out) {
    double secs = 0;
    if (!arg_f64(obj, name, secs)) return false;
    auto converted = duration_from_secs(secs);
    if (auto* err = std::get_if<FloatDurationError>(&converted)) {
        PyErr_SetString(PyExc_ValueError, float_duration_message(*err));
        return false;
    }
    out = std::get<session::Duration>(converted);
    return true;
}

// One setter per duration field; the parameter names differ per setter.
template <session::Duration session::SessionConfig::*Field>
PyObject* set_duration(PyObject* self, const char* callable, const char* param,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args(callable, {param}, args, nargs, kwnames, raw)) return nullptr;
    session::Duration value;
    if (!duration_arg(raw[0], param, value)) return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.*Field = value; });
}

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!parse_tuple_args("SessionConfig", {}, args, kwargs, nullptr)) return nullptr;
    return new_instance<ConfigState>(type);
}

PyObject* host(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionConfig.host", {"hostname"}, args, nargs, kwnames, raw)) return nullptr;
    std::string text;
    if (!arg_str(raw[0], "hostname", text)) return nullptr;
    return update(self,
                  [&](session::SessionConfig& c) { c.hosts.push_back(normalize_address(text)); });
}

PyObject* hosts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionConfig.hosts", {"hostnames"}, args, nargs, kwnames, raw))
        return nullptr;
    std::vector<std::string> texts;
    if (!arg_str_list(raw[0], "hostnames", texts)) return nullptr;
    return update(self, [&](session::SessionConfig& c) {
        for (const auto& t : texts) c.hosts.push_back(normalize_address(t));
    });
}

PyObject* user(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* raw[3];
    if (!parse_args("SessionConfig.user", {"organization", "username", "password"}, args, nargs,
                    kwnames, raw))
        return nullptr;
    session::BasicAuth auth;
    if (!arg_str(raw[0], "organization", auth.org) || !arg_str(raw[1], "username", auth.user) ||
        !arg_str(raw[2], "password", auth.pwd))
        return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.auth = std::move(auth); });
}

PyObject* connect_max_retry_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionConfig.connect_max_retry_count", {"retry_count"}, args, nargs, kwnames,
                    raw))
        return nullptr;
    std::int32_t count = 0;
    if (!arg_int(raw[0], "retry_count", count)) return nullptr;
    return update(self, [&](session::SessionConfig& c) {
        if (count < 0)
            c.connect_max_retry_count.reset();
        else
            c.connect_max_retry_count = static_cast<std::uint32_t>(count);
    });
}

PyObject* connect_timeout(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    return set_duration<&session::SessionConfig::connect_timeout>(
        self, "SessionConfig.connect_timeout", "timeout_secs", args, nargs, kwnames);
}

PyObject* connect_backoff_base_duration(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
    return set_duration<&session::SessionConfig::connect_backoff_base>(
        self, "SessionConfig.connect_backoff_base_duration", "base_secs", args, nargs, kwnames);
}

PyObject* connect_backoff_max_duration(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    return set_duration<&session::SessionConfig::connect_backoff_max>(
        self, "SessionConfig.connect_backoff_max_duration", "base_secs", args, nargs, kwnames);
}

PyObject* keepalive_timeout(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return set_duration<&session::SessionConfig::keepalive_timeout>(
        self, "SessionConfig.keepalive_timeout", "timeout_secs", args, nargs, kwnames);
}

PyObject* ping_interval(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return set_duration<&session::SessionConfig::ping_interval>(
        self, "SessionConfig.ping_interval", "interval_secs", args, nargs, kwnames);
}

PyObject* connect_backoff_factor(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionConfig.connect_backoff_factor", {"factor"}, args, nargs, kwnames, raw))
        return nullptr;
    double factor = 0;
    if (!arg_f64(raw[0], "factor", factor)) return nullptr;
    if (!(factor >= 1.0)) {  // also refuses NaN
        PyErr_SetString(PyExc_ValueError, "invalid backoff factor");
        return nullptr;
    }
    return update(self, [&](session::SessionConfig& c) { c.connect_backoff_factor = factor; });
}

PyObject* randomize_host_order(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    PyObject* raw[1];
    if (!parse_args("SessionConfig.randomize_host_order", {"randomize_host_order"}, args, nargs,
                    kwnames, raw))
        return nullptr;
    bool flag = false;
    if (!arg_bool(raw[0], "randomize_host_order", flag)) return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.randomize_host_order = flag; });
}

PyObject* build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse_args("SessionConfig.build", {}, args, nargs, kwnames, nullptr)) return nullptr;
    auto guard = SharedBorrow::acquire(config_of(self).borrow);
    if (!guard) return nullptr;
    session::runtime();
    auto started = session::start_session(config_of(self).config);
    if (!started) {
        const std::string text(started.error().text);
        PyErr_SetString(PyExc_ConnectionError, text.c_str());
        return nullptr;
    }
    return make_session_handle(std::move(started.value()));
}

PyObject* config_repr(PyObject* self) {
    auto guard = SharedBorrow::acquire(config_of(self).borrow);
    if (!guard) return nullptr;
    const std::string text = session_config_text(config_of(self).config);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef config_methods[] = {
    {"host", as_method(host), METH_FASTCALL | METH_KEYWORDS,
     "host($self, hostname)\n--\n\nAdd an VORN host address (with its port)"},
    {"hosts", as_method(hosts), METH_FASTCALL | METH_KEYWORDS,
     "hosts($self, hostnames)\n--\n\nAdd a list of VORN host addresses (with their ports)"},
    {"user", as_method(user), METH_FASTCALL | METH_KEYWORDS,
     "user($self, organization, username, password)\n--\n\n"
     "Specify arguments for basic client authentication"},
    {"connect_max_retry_count", as_method(connect_max_retry_count), METH_FASTCALL | METH_KEYWORDS,
     "connect_max_retry_count($self, retry_count)\n--\n\n"
     "How many times should the client try to connect to each server (-1 means no limit)"},
    {"connect_timeout", as_method(connect_timeout), METH_FASTCALL | METH_KEYWORDS,
     "connect_timeout($self, timeout_secs)\n--\n\n"
     "Timeout for one connection attempt to a single server"},
    {"connect_backoff_base_duration", as_method(connect_backoff_base_duration),
     METH_FASTCALL | METH_KEYWORDS,
     "connect_backoff_base_duration($self, base_secs)\n--\n\n"
     "Base duration of backoff after each failed round of connection attempts"},
    {"connect_backoff_factor", as_method(connect_backoff_factor), METH_FASTCALL | METH_KEYWORDS,
     "connect_backoff_factor($self, factor)\n--\n\n"
     "Backoff growth factor, for increasing backoff after each failed round of connection "
     "attempts"},
    {"connect_backoff_max_duration", as_method(connect_backoff_max_duration),
     METH_FASTCALL | METH_KEYWORDS,
     "connect_backoff_max_duration($self, base_secs)\n--\n\n"
     "Maximum duration of backoff after each failed round of connection attempts"},
    {"keepalive_timeout", as_method(keepalive_timeout), METH_FASTCALL | METH_KEYWORDS,
     "keepalive_timeout($self, timeout_secs)\n--\n\n"
     "If the client does not receive any response from the server in this time, initiate "
     "reconnect"},
    {"ping_interval", as_method(ping_interval), METH_FASTCALL | METH_KEYWORDS,
     "ping_interval($self, interval_secs)\n--\n\n"
     "How often should the client try to send pings to the server"},
    {"randomize_host_order", as_method(randomize_host_order), METH_FASTCALL | METH_KEYWORDS,
     "randomize_host_order($self, randomize_host_order)\n--\n\n"
     "Whether to change host order in each round of reconnection attempts"},
    {"build", as_method(build), METH_FASTCALL | METH_KEYWORDS,
     "build($self)\n--\n\n"
     "Starts the session after setting all desired options, returns a SessionHandle"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot config_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ConfigState>)},
    {Py_tp_doc, const_cast<char*>("SessionConfig()\n--\n\n"
                                  "A configuration object to create new VORN client sessions")},
    {Py_tp_repr, reinterpret_cast<void*>(config_repr)},
    {Py_tp_str, reinterpret_cast<void*>(config_repr)},
    {Py_tp_methods, config_methods},
    {0, nullptr},
};

PyType_Spec config_spec = {
    "_vorn_driver_py.SessionConfig",
    static_cast<int>(sizeof(Instance<ConfigState>)),
    0,
    Py_TPFLAGS_DEFAULT,
    config_slots,
};

}  // namespace

PyTypeObject* session_config_type() {
    static TypeOnce once;
    return once.get(config_spec);
}

}  // namespace vorn::py
