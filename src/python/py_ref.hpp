// PyRef: an owning reference to a Python object.
//
// Use it wherever a function holds a reference it must give back, so that
// every early return releases it:
//     PyRef list = PyRef::steal(PyList_New(0));
//     if (!list) return nullptr;                 // exception already set
//     PyRef item = PyRef::borrow(some_borrowed); // takes a new reference
//     return list.release();                     // hands ownership to CPython
// A PyRef must only be created, copied, reset or destroyed with the
// interpreter lock held (it touches the reference count).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace vorn::py {

class PyRef {
  public:
    PyRef() noexcept = default;

    // Takes over a new reference (the result of most C API calls); null stays null.
    static PyRef steal(PyObject* obj) noexcept { return PyRef(obj); }
    // Adds a reference to a borrowed object; null stays null.
    static PyRef borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(const PyRef& other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(const PyRef& other) noexcept {
        PyRef copy(other);
        swap(copy);
        return *this;
    }
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

    // Gives the reference away (to a function that steals it, or as a return value).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    // A new reference for the caller; this one stays owned.
    PyObject* new_ref() const noexcept {
        Py_XINCREF(obj_);
        return obj_;
    }
    void reset() noexcept { Py_CLEAR(obj_); }
    void swap(PyRef& other) noexcept { std::swap(obj_, other.obj_); }

  private:
    explicit PyRef(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

}  // namespace vorn::py
