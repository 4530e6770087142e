// Module entry of _vorn_driver_py: multi-phase initialisation, no per-module
// state. The classes are heap types created once per process (see
// final_type.hpp); each class file exposes `PyTypeObject* <name>_type()`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "cancel_handle_object.hpp"
#include "gil.hpp"
#include "log_level.hpp"
#include "result_handle_object.hpp"
#include "row_iter.hpp"
#include "row_type_object.hpp"
#include "rows.hpp"
#include "session_config_object.hpp"
#include "session_handle_object.hpp"
#include "session_status_object.hpp"

namespace {

int add_type(PyObject* module, PyTypeObject* type) {
    if (type == nullptr) return -1;
    return PyModule_AddType(module, type);
}

int add_function(PyObject* module, PyMethodDef* def) {
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) return -1;
    PyObject* func = PyCFunction_NewEx(def, module, name);
    Py_DECREF(name);
    if (func == nullptr) return -1;
    const int rc = PyModule_AddObjectRef(module, def->ml_name, func);
    Py_DECREF(func);
    return rc;
}

// Members are added in this exact order; the first failure aborts the import.
int module_exec(PyObject* module) {
    using namespace vorn::py;
    if (add_type(module, session_config_type()) < 0) return -1;
    if (add_type(module, session_handle_type()) < 0) return -1;
    if (add_type(module, result_handle_type()) < 0) return -1;
    if (add_type(module, cancel_handle_type()) < 0) return -1;
    if (add_type(module, session_status_type()) < 0) return -1;
    if (add_type(module, row_iter_type()) < 0) return -1;
    if (add_type(module, rows_type()) < 0) return -1;
    if (add_type(module, row_type_object_type()) < 0) return -1;
    if (add_function(module, set_log_level_def()) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_DEBUG", 2) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_ERR", 0) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_INFO", 1) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_TRACE", 3) < 0) return -1;
    if (PyModule_AddStringConstant(module, "__version__", VORN_VERSION) < 0) return -1;
    return install_exit_hook();
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vorn_driver_py",
    "Dalvent Kestrun VORN connector",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__vorn_driver_py() {
    return PyModuleDef_Init(&module_def);
}
