// Argument parsing and conversions with the interpreter's message forms.
#include "args.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "py_ref.hpp"
#include "python_compat.hpp"

namespace vorn::py {
namespace {

// What the messages show before "()": "Class.method", or the plain name.
std::string callable_name(const char* owner, const char* name) {
    return owner != nullptr ? std::string(owner) + "." + name : std::string(name);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as the interpreter lists missing names.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) out += ",";
            out += (i + 1 == names.size()) ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// A parameter written "name=None" is optional; the others are required.
bool is_optional(const char* param) {
    return std::strchr(param, '=') != nullptr;
}

bool names_param(PyObject* key, const char* param) {
    Py_ssize_t size = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key, &size);
    if (key_text == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::size_t len = std::strcspn(param, "=");
    return static_cast<std::size_t>(size) == len && std::strncmp(key_text, param, len) == 0;
}

struct Signature {
    const char* owner;
    const char* name;
    const char* const* params;
    std::size_t nparams;
};

bool too_many_positional(const Signature& sig, Py_ssize_t nargs) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given",
                 callable_name(sig.owner, sig.name).c_str(), sig.nparams,
                 sig.nparams == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return false;
}

bool assign_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings",
                     callable_name(sig.owner, sig.name).c_str());
        return false;
    }
    std::size_t idx = 0;
    while (idx < sig.nparams && !names_param(key, sig.params[idx])) ++idx;
    if (idx == sig.nparams) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                     callable_name(sig.owner, sig.name).c_str(), key);
        return false;
    }
    if (out[idx] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'",
                     callable_name(sig.owner, sig.name).c_str(), key);
        return false;
    }
    out[idx] = value;
    return true;
}

bool check_missing(const Signature& sig, PyObject** out) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig.nparams; ++i) {
        if (out[i] == nullptr && !is_optional(sig.params[i])) missing.push_back(sig.params[i]);
    }
    if (missing.empty()) return true;
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
                 callable_name(sig.owner, sig.name).c_str(), missing.size(),
                 missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return false;
}

}  // namespace

bool parse_args(const char* owner, const char* name, const char* const* params, std::size_t nparams,
                PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const Signature sig{owner, name, params, nparams};
    nargs = PyVectorcall_NARGS(static_cast<std::size_t>(nargs));
    if (static_cast<std::size_t>(nargs) > nparams) return too_many_positional(sig, nargs);
    for (std::size_t i = 0; i < nparams; ++i)
        out[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!assign_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out))
                return false;
        }
    }
    return check_missing(sig, out);
}

bool parse_args(const char* callable, std::initializer_list<const char*> params,
                PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    return parse_args(nullptr, callable, params.begin(), params.size(), args, nargs, kwnames, out);
}

bool parse_no_tuple_args(const char* name, PyObject* args, PyObject* kwargs) {
    const Signature sig{nullptr, name, nullptr, 0};
    const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (nargs > 0) return too_many_positional(sig, nargs);
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value))
        return assign_keyword(sig, key, value, nullptr);
    return true;
}

const char* type_name(PyObject* obj) {
    const char* full = Py_TYPE(obj)->tp_name;
    const char* dot = std::strrchr(full, '.');
    return dot != nullptr ? dot + 1 : full;
}

void prefix_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyRef old = PyRef::steal(take_raised_exception());
    if (!old) return;
    PyRef text = PyRef::steal(PyObject_Str(old.get()));
    if (!text) return;  // the failed str() left its own exception
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return;
    PyRef fresh = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!fresh) return;
    if (PyObject* cause = PyException_GetCause(old.get()))  // new reference, stolen below
        PyException_SetCause(fresh.get(), cause);
    PyErr_SetObject(PyExc_TypeError, fresh.get());
}

void raise_not_instance(PyObject* obj, const char* name, const char* expected) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object is not an instance of '%s'", name,
                 type_name(obj), expected);
}

bool arg_str(PyObject* obj, const char* name, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, name, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) {
        prefix_type_error(name);
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool arg_f64(PyObject* obj, const char* name, double& out) {
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        prefix_type_error(name);
        return false;
    }
    out = value;
    return true;
}

bool arg_bool(PyObject* obj, const char* name, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    // NumPy's boolean scalar, recognised by its type name so that NumPy is
    // never imported here ("numpy.bool_" before NumPy 2, "numpy.bool" since).
    const char* tp = Py_TYPE(obj)->tp_name;
    if (std::strcmp(tp, "numpy.bool_") == 0 || std::strcmp(tp, "numpy.bool") == 0) {
        PyNumberMethods* num = Py_TYPE(obj)->tp_as_number;
        if (num == nullptr || num->nb_bool == nullptr) {
            PyErr_Format(PyExc_TypeError,
                         "argument '%s': object of type '%s' does not define a '__bool__' "
                         "conversion",
                         name, tp);
            return false;
        }
        const int truth = num->nb_bool(obj);
        if (truth < 0) {
            prefix_type_error(name);
            return false;
        }
        out = truth != 0;
        return true;
    }
    raise_not_instance(obj, name, "bool");
    return false;
}

bool arg_str_list(PyObject* obj, const char* name, std::vector<std::string>& out) {
    if (PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': a str is not taken as a sequence of str",
                     name);
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_not_instance(obj, name, "Sequence");
        return false;
    }
    std::vector<std::string> items;
    // A length is only a hint (a sequence may report any), so trust it only
    // up to a small cap and let iteration grow the rest.
    constexpr Py_ssize_t kMaxLengthHint = 64;
    const Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0)
        PyErr_Clear();
    else
        items.reserve(static_cast<std::size_t>(std::min(hint, kMaxLengthHint)));
    PyRef iter = PyRef::steal(PyObject_GetIter(obj));
    if (!iter) {
        prefix_type_error(name);
        return false;
    }
    while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
        std::string text;
        if (!arg_str(item.get(), name, text)) return false;
        items.push_back(std::move(text));
    }
    if (PyErr_Occurred()) {
        prefix_type_error(name);
        return false;
    }
    out = std::move(items);
    return true;
}

bool arg_i64(PyObject* obj, const char* name, long long& out) {
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) {
        prefix_type_error(name);
        return false;
    }
    const long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) return false;  // the interpreter's OverflowError
    out = value;
    return true;
}

}  // namespace vorn::py
