// Creation of final heap types.
#include "final_type.hpp"

namespace vorn::py {

PyTypeObject* create_final_type(PyType_Spec& type_spec) {
    bool has_new = false;
    for (PyType_Slot* slot = type_spec.slots; slot->slot != 0; ++slot) {
        if (slot->slot == Py_tp_new) has_new = true;
    }
    unsigned long flags = type_spec.flags;
    flags &= ~Py_TPFLAGS_BASETYPE;
#if PY_VERSION_HEX >= 0x030A0000
    flags |= Py_TPFLAGS_IMMUTABLETYPE;
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
    type_spec.flags = static_cast<unsigned int>(flags);
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) return nullptr;
#if PY_VERSION_HEX < 0x030A0000
    if (!has_new) reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
#endif
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace vorn::py
