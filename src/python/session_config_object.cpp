// SessionConfig: setters change the object in place and return it; build()
// starts a session with a private copy of the record.
#include "session_config_object.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.hpp"
#include "config_text.hpp"
#include "final_type.hpp"
#include "method_table.hpp"
#include "raise_text.hpp"
#include "session/core/float_duration.hpp"
#include "session/core/host_address.hpp"
#include "session/core/session_config.hpp"
#include "session/net/runtime.hpp"
#include "session/net/session.hpp"
#include "session_handle_object.hpp"

namespace vorn::py {
namespace {

using session::duration_from_secs;
using session::float_duration_message;
using session::FloatDurationError;
using session::normalize_address;

// config_new default-constructs this, so an empty SessionConfig() holds the record's default
// values until setters change them.
struct ConfigState {
    session::SessionConfig config;
};

ConfigState& config_of(PyObject* self) {
    return state_of<ConfigState>(self);
}

// Returns a new reference to self so calls chain, as in SessionConfig().host(a).user(o, u, p).
PyObject* return_self(PyObject* self) {
    return Py_NewRef(self);
}

// Runs `change` on the record and returns self. Arguments are converted
// before, so no Python code runs while the record changes.
template <typename Change>
PyObject* update(PyObject* self, Change&& change) {
    // change is never given unchecked input: each setter converts and checks its arguments first,
    // so a failing setter leaves the record as it was.
    change(config_of(self).config);
    return return_self(self);
}

// Reads a float of seconds and converts it to a Duration; a wrong Python type fails in arg_f64,
// and a value duration_from_secs refuses raises ValueError with float_duration_message's text.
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

// One setter per duration field.
template <session::Duration session::SessionConfig::*Field>
PyObject* set_duration(PyObject* self, Args args) {
    session::Duration value;
    if (!duration_arg(args[0], args.name(0), value)) return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.*Field = value; });
}

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // SessionConfig() takes no arguments; any positional or keyword argument fails here.
    if (!parse_no_tuple_args("SessionConfig", args, kwargs)) return nullptr;
    return new_instance<ConfigState>(type);
}

// Appends, so repeated calls accumulate and duplicates are kept; each address goes through
// normalize_address before it is stored.
PyObject* host(PyObject* self, Args args) {
    std::string text;
    if (!arg_str(args[0], args.name(0), text)) return nullptr;
    return update(self,
                  [&](session::SessionConfig& c) { c.hosts.push_back(normalize_address(text)); });
}

PyObject* hosts(PyObject* self, Args args) {
    std::vector<std::string> texts;
    // The whole list is converted first, so one invalid element leaves the host list unchanged.
    if (!arg_str_list(args[0], args.name(0), texts)) return nullptr;
    return update(self, [&](session::SessionConfig& c) {
        for (const auto& t : texts) c.hosts.push_back(normalize_address(t));
    });
}

PyObject* user(PyObject* self, Args args) {
    session::BasicAuth auth;
    // All three strings are read before the record changes; any failure keeps the earlier auth,
    // and a success replaces it entirely.
    if (!arg_str(args[0], args.name(0), auth.org) || !arg_str(args[1], args.name(1), auth.user) ||
        !arg_str(args[2], args.name(2), auth.pwd))
        return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.auth = std::move(auth); });
}

PyObject* connect_max_retry_count(PyObject* self, Args args) {
    std::int32_t count = 0;
    if (!arg_int(args[0], args.name(0), count)) return nullptr;
    return update(self, [&](session::SessionConfig& c) {
        // A negative count clears the limit, so -1 means no limit; 0 and above are stored as
        // unsigned.
        if (count < 0)
            c.connect_max_retry_count.reset();
        else
            c.connect_max_retry_count = static_cast<std::uint32_t>(count);
    });
}

PyObject* connect_backoff_factor(PyObject* self, Args args) {
    double factor = 0;
    if (!arg_f64(args[0], args.name(0), factor)) return nullptr;
    // Accepts only factors of at least 1.0; the negated comparison also rejects NaN, since every
    // comparison with NaN is false.
    if (!(factor >= 1.0)) {  // also refuses NaN
        PyErr_SetString(PyExc_ValueError, "invalid backoff factor");
        return nullptr;
    }
    return update(self, [&](session::SessionConfig& c) { c.connect_backoff_factor = factor; });
}

PyObject* randomize_host_order(PyObject* self, Args args) {
    bool flag = false;
    if (!arg_bool(args[0], args.name(0), flag)) return nullptr;
    return update(self, [&](session::SessionConfig& c) { c.randomize_host_order = flag; });
}

// Makes sure the runtime exists before start_session; a failed start raises ConnectionError with
// the error's text, a successful one returns a SessionHandle that owns the command sender.
PyObject* build(PyObject* self, Args) {
    session::runtime();
    auto started = session::start_session(config_of(self).config);
    if (!started) {
        raise_text(PyExc_ConnectionError, started.error().text);
        return nullptr;
    }
    return make_session_handle(std::move(started.value()));
}

// repr() and str() both show the text session_config_text gives for the record.
PyObject* config_repr(PyObject* self) {
    const std::string text = session_config_text(config_of(self).config);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

constexpr char kClassName[] = "SessionConfig";
constexpr Method kHost{"host", {"hostname"}, "Add an VORN host address (with its port)", host};
constexpr Method kHosts{
    "hosts", {"hostnames"}, "Add a list of VORN host addresses (with their ports)", hosts};
constexpr Method kUser{"user",
                       {"organization", "username", "password"},
                       "Specify arguments for basic client authentication",
                       user};
constexpr Method kConnectMaxRetryCount{
    "connect_max_retry_count",
    {"retry_count"},
    "How many times should the client try to connect to each server (-1 means no limit)",
    connect_max_retry_count};
constexpr Method kConnectTimeout{"connect_timeout",
                                 {"timeout_secs"},
                                 "Timeout for one connection attempt to a single server",
                                 set_duration<&session::SessionConfig::connect_timeout>};
constexpr Method kConnectBackoffBaseDuration{
    "connect_backoff_base_duration",
    {"base_secs"},
    "Base duration of backoff after each failed round of connection attempts",
    set_duration<&session::SessionConfig::connect_backoff_base>};
constexpr Method kConnectBackoffFactor{
    "connect_backoff_factor",
    {"factor"},
    "Backoff growth factor, for increasing backoff after each failed round of connection "
    "attempts",
    connect_backoff_factor};
constexpr Method kConnectBackoffMaxDuration{
    "connect_backoff_max_duration",
    {"base_secs"},
    "Maximum duration of backoff after each failed round of connection attempts",
    set_duration<&session::SessionConfig::connect_backoff_max>};
constexpr Method kKeepaliveTimeout{
    "keepalive_timeout",
    {"timeout_secs"},
    "If the client does not receive any response from the server in this time, initiate "
    "reconnect",
    set_duration<&session::SessionConfig::keepalive_timeout>};
constexpr Method kPingInterval{"ping_interval",
                               {"interval_secs"},
                               "How often should the client try to send pings to the server",
                               set_duration<&session::SessionConfig::ping_interval>};
constexpr Method kRandomizeHostOrder{
    "randomize_host_order",
    {"randomize_host_order"},
    "Whether to change host order in each round of reconnection attempts",
    randomize_host_order};
constexpr Method kBuild{
    "build",
    {},
    "Starts the session after setting all desired options, returns a SessionHandle",
    build};

const PyType_Slot config_slots[] = {
    {Py_tp_new, slot<config_new>},
    {Py_tp_doc, const_cast<char*>("SessionConfig()\n--\n\n"
                                  "A configuration object to create new VORN client sessions")},
    {Py_tp_repr, slot<config_repr>},
    {Py_tp_str, slot<config_repr>},
    {Py_tp_methods,
     method_table<kClassName, kHost, kHosts, kUser, kConnectMaxRetryCount, kConnectTimeout,
                  kConnectBackoffBaseDuration, kConnectBackoffFactor, kConnectBackoffMaxDuration,
                  kKeepaliveTimeout, kPingInterval, kRandomizeHostOrder, kBuild>()},
};

}  // namespace

// Built once, on the first call; later calls return the same type object.
PyTypeObject* session_config_type() {
    static auto type = final_type<ConfigState>("_vorn_driver_py.SessionConfig", config_slots);
    return type.get();
}

}  // namespace vorn::py
