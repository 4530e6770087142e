// Creation of final heap types.
#include "final_type.hpp"

#include "python_compat.hpp"

namespace vorn::py {

PyTypeObject* create_final_type(PyType_Spec& type_spec) {
    bool has_new = false;
    for (PyType_Slot* slot = type_spec.slots; slot->slot != 0; ++slot) {
        if (slot->slot == Py_tp_new) has_new = true;
    }
    return new_final_type(type_spec, has_new);
}

}  // namespace vorn::py
