// Final, module-created Python classes: heap types made from a PyType_Spec
// once per process, plus the layout that puts a C++ state after the object
// header.
//
// A class file holds its state struct, its slots and methods, and:
//     struct RowsState { std::shared_ptr<const ResultPart> part; };
//     PyType_Slot slots[] = {
//         {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<RowsState>)},
//         {Py_tp_doc, const_cast<char*>("VORN query result rows")}, ..., {0, nullptr}};
//     PyType_Spec type_spec = {"_vorn_driver_py.Rows", sizeof(Instance<RowsState>), 0,
//                              Py_TPFLAGS_DEFAULT, slots};
//     PyTypeObject* rows_type() { static TypeOnce once; return once.get(type_spec); }
//     PyObject* obj = new_instance<RowsState>(rows_type(), RowsState{...});
//     RowsState& st = state_of<RowsState>(obj);
// create_final_type never sets Py_TPFLAGS_BASETYPE (subclassing raises
// TypeError) and makes the type immutable; a type_spec without a Py_tp_new slot
// gives a type that Python cannot call ("cannot create ... instances").
// Flags in the type_spec are kept (add Py_TPFLAGS_HAVE_GC and Py_tp_traverse /
// Py_tp_clear for states holding Python references that can form cycles).
// Types live for the whole process; all of this needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/forced_unwind.hpp"

#include <new>
#include <utility>

namespace vorn::py {

template <typename State>
struct Instance {
    PyObject_HEAD State state;
};

template <typename State>
State& state_of(PyObject* self) noexcept {
    return reinterpret_cast<Instance<State>*>(self)->state;
}

// Allocates an instance of `type` and constructs its state in place; returns a
// new reference, or nullptr with an exception set.
template <typename State, typename... Args>
PyObject* new_instance(PyTypeObject* type, Args&&... args) {
    if (type == nullptr) return nullptr;
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) return nullptr;
    try {
        new (&reinterpret_cast<Instance<State>*>(obj)->state) State(std::forward<Args>(args)...);
    } catch (...) {
        rethrow_if_forced_unwind();
        // The state was never built: free the raw object without running tp_dealloc.
        if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(obj);
        type->tp_free(obj);
        Py_DECREF(type);
        PyErr_NoMemory();
        return nullptr;
    }
    return obj;
}

// tp_dealloc for Instance<State>: destroys the state, frees the object and
// drops the reference the instance held on its heap type.
template <typename State>
void dealloc_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(self);
    reinterpret_cast<Instance<State>*>(self)->state.~State();
    type->tp_free(self);
    Py_DECREF(type);
}

// Returns a new heap type, or nullptr with an exception set.
PyTypeObject* create_final_type(PyType_Spec& type_spec);

// The once-per-process type of one class. Never released: instances may
// outlive a module object, and the type must outlive them.
class TypeOnce {
  public:
    // Borrowed reference; nullptr with an exception set if creation failed
    // (a later call tries again).
    PyTypeObject* get(PyType_Spec& type_spec) {
        if (type_ == nullptr) type_ = create_final_type(type_spec);
        return type_;
    }

  private:
    PyTypeObject* type_ = nullptr;
};

}  // namespace vorn::py
