// Module entry of _vorn_driver_py: multi-phase initialisation, no per-module state.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int module_exec(PyObject* module) {
    if (PyModule_AddIntConstant(module, "LOG_DEBUG", 2) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_ERR", 0) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_INFO", 1) < 0) return -1;
    if (PyModule_AddIntConstant(module, "LOG_TRACE", 3) < 0) return -1;
    if (PyModule_AddStringConstant(module, "__version__", VORN_VERSION) < 0) return -1;
    return 0;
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

PyMODINIT_FUNC PyInit__vorn_driver_py() { return PyModuleDef_Init(&module_def); }
