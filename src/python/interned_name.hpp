// A name looked up on a hot path (a method or attribute name), interned once
// per process on first use:
//     InternedName g_done{"done"};
//     PyObject_CallMethodNoArgs(future, g_done.get());
// get() needs the GIL; it returns a borrowed reference, or nullptr with an
// exception set (a later call tries again).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::py {

class InternedName {
  public:
    constexpr explicit InternedName(const char* text) : text_(text) {}
    InternedName(const InternedName&) = delete;
    InternedName& operator=(const InternedName&) = delete;

    PyObject* get() {
        if (name_ == nullptr) name_ = PyUnicode_InternFromString(text_);
        return name_;
    }

  private:
    const char* text_;
    PyObject* name_ = nullptr;  // never released: names live as long as the process
};

}  // namespace vorn::py
