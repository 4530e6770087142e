// SessionStatus: a plain extension class with four shared instances.
#include "session_status_object.hpp"

#include <array>

#include "exception_boundary.hpp"
#include "final_type.hpp"

namespace vorn::py {
namespace {

struct StatusState {
    std::uint8_t value;
};

constexpr std::array<const char*, 4> kNames = {"Connected", "AuthenticationFailed",
                                               "NoReachableHosts", "Stopped"};

std::array<PyObject*, 4> g_instances{};  // owned for the life of the process

std::uint8_t value_of(PyObject* self) {
    return state_of<StatusState>(self).value;
}

PyObject* status_repr(PyObject* self) {
    return PyUnicode_FromFormat("SessionStatus.%s", kNames[value_of(self)]);
}

PyObject* status_int(PyObject* self) {
    return PyLong_FromLong(value_of(self));
}

int status_bool(PyObject* self) {
    return value_of(self) == 0 ? 1 : 0;
}

PyObject* status_richcompare(PyObject* self, PyObject* other, int op) {
    if (!PyObject_TypeCheck(other, session_status_type()) || (op != Py_EQ && op != Py_NE))
        Py_RETURN_NOTIMPLEMENTED;
    const bool equal = value_of(self) == value_of(other);
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

const PyType_Slot status_slots[] = {
    {Py_tp_doc, const_cast<char*>("VORN client session status")},
    {Py_tp_repr, slot<status_repr>},
    {Py_tp_richcompare, slot<status_richcompare>},
    // Equality without a hash: instances are unhashable.
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_nb_int, slot<status_int>},
    {Py_nb_bool, slot<status_bool>},
};

int add_instances(PyTypeObject* type) {
    for (std::uint8_t v = 0; v < kNames.size(); ++v) {
        PyObject* inst = new_instance<StatusState>(type, StatusState{v});
        if (inst == nullptr || PyDict_SetItemString(type->tp_dict, kNames[v], inst) < 0) {
            Py_XDECREF(inst);
            for (PyObject*& made : g_instances) Py_CLEAR(made);
            return -1;
        }
        g_instances[v] = inst;
    }
    PyType_Modified(type);
    return 0;
}

}  // namespace

PyTypeObject* session_status_type() {
    static auto type =
        final_type<StatusState>("_vorn_driver_py.SessionStatus", status_slots, 0, add_instances);
    return type.get();
}

PyObject* session_status_instance(std::uint8_t value) {
    if (session_status_type() == nullptr) return nullptr;
    if (value >= g_instances.size()) {
        PyErr_Format(PyExc_ValueError, "invalid session status %d", static_cast<int>(value));
        return nullptr;
    }
    return Py_NewRef(g_instances[value]);
}

}  // namespace vorn::py
