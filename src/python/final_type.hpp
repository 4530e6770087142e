// Final, module-created Python classes: heap types made from a PyType_Spec
// once per process, plus the layout that puts a C++ state after the object
// header.
//
// A class file holds its state struct, its slots and methods, and:
//     struct RowsState { std::shared_ptr<const ResultPart> part; };
//     const PyType_Slot rows_slots[] = {
//         {Py_tp_doc, const_cast<char*>("VORN query result rows")}, ...};
//     PyTypeObject* rows_type() {
//         static auto type = final_type<RowsState>("_vorn_driver_py.Rows", rows_slots);
//         return type.get();
//     }
//     PyObject* obj = new_instance<RowsState>(rows_type(), RowsState{...});
//     RowsState& st = state_of<RowsState>(obj);
// final_type writes the rest of the PyType_Spec: the instance size, Py_TPFLAGS_DEFAULT
// and the tp_dealloc that destroys the state. It never sets
// Py_TPFLAGS_BASETYPE (subclassing raises TypeError) and makes the type
// immutable; slots without Py_tp_new give a type that Python cannot call
// ("cannot create ... instances"). Pass Py_TPFLAGS_HAVE_GC with Py_tp_traverse
// / Py_tp_clear for states holding Python references that can form cycles.
// Types live for the whole process; all of this needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "proto/forced_unwind.hpp"

#include <array>
#include <cstddef>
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

// Runs once on a new type before it is handed out (shared instances in its
// dict); returns -1 with an exception set to drop the type.
using PopulateType = int (*)(PyTypeObject*);

// The once-per-process type of one class whose instances hold a State, made by
// final_type below. Never released: instances may outlive a module object, and
// the type must outlive them.
template <typename State, std::size_t N>
class FinalType {
  public:
    FinalType(const char* name, const PyType_Slot (&slots)[N], unsigned int extra_flags,
              PopulateType populate)
        : spec_{name, static_cast<int>(sizeof(Instance<State>)), 0,
                Py_TPFLAGS_DEFAULT | extra_flags, slots_.data()},
          populate_(populate) {
        slots_[0] = {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<State>)};
        for (std::size_t i = 0; i < N; ++i) slots_[i + 1] = slots[i];
        slots_[N + 1] = {0, nullptr};
    }

    FinalType(const FinalType&) = delete;
    FinalType& operator=(const FinalType&) = delete;

    // Borrowed reference; nullptr with an exception set if creation failed
    // (a later call tries again).
    PyTypeObject* get() {
        if (type_ != nullptr) return type_;
        PyTypeObject* type = create_final_type(spec_);
        if (type != nullptr && populate_ != nullptr && populate_(type) < 0) Py_CLEAR(type);
        type_ = type;
        return type_;
    }

  private:
    std::array<PyType_Slot, N + 2> slots_{};
    PyType_Spec spec_;
    PopulateType populate_;
    PyTypeObject* type_ = nullptr;
};

// The class's own slots; tp_dealloc and the terminator are added here.
template <typename State, std::size_t N>
FinalType<State, N> final_type(const char* name, const PyType_Slot (&slots)[N],
                               unsigned int extra_flags = 0, PopulateType populate = nullptr) {
    return FinalType<State, N>(name, slots, extra_flags, populate);
}

}  // namespace vorn::py
