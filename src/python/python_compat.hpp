// Every shim over differences between CPython versions, in one place.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::py {

// The pending exception as one normalized object (new reference, or null);
// none is left pending.
inline PyObject* take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

// Raises `exc` (an exception instance) as it is, traceback included; steals it.
inline void restore_raised_exception(PyObject* exc) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
#endif
}

inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The referent of a weak reference as a new reference; null when it is gone
// (no exception is set then).
inline PyObject* weakref_target(PyObject* ref) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* target = nullptr;
    if (PyWeakref_GetRef(ref, &target) < 0) PyErr_Clear();
    return target;
#else
    PyObject* target = PyWeakref_GetObject(ref);  // borrowed
    if (target == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return target == Py_None ? nullptr : Py_NewRef(target);
#endif
}

// A heap type that cannot be subclassed, is immutable where the version
// allows, and cannot be called from Python unless it has a tp_new slot.
inline PyTypeObject* new_final_type(PyType_Spec& type_spec, bool has_new) {
    unsigned long flags = type_spec.flags;
    flags &= ~Py_TPFLAGS_BASETYPE;
#if PY_VERSION_HEX >= 0x030A0000
    flags |= Py_TPFLAGS_IMMUTABLETYPE;
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
    type_spec.flags = static_cast<unsigned int>(flags);
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
#if PY_VERSION_HEX < 0x030A0000
    if (type != nullptr && !has_new) type->tp_new = nullptr;
#endif
    return type;
}

}  // namespace vorn::py
