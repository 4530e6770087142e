// libFuzzer entry: decodes arbitrary bytes as server frames, as the decoder
// fuzzer does, and hands every decoded result part to Python as a Rows
// object: to_list, to_bytes, iteration and the text form must either work or
// raise a Python exception, never read out of bounds.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "decoded_messages.hpp"
#include "proto/result_part.hpp"
#include "python/rows.hpp"

extern "C" PyObject* PyInit__vorn_driver_py();

namespace {

void call_method(PyObject* rows, const char* name) {
    PyObject* out = PyObject_CallMethod(rows, name, nullptr);
    if (out == nullptr) PyErr_Clear();
    Py_XDECREF(out);
}

void iterate(PyObject* rows) {
    PyObject* it = PyObject_GetIter(rows);
    if (it == nullptr) {
        PyErr_Clear();
        return;
    }
    while (PyObject* row = PyIter_Next(it)) Py_DECREF(row);
    PyErr_Clear();
    Py_DECREF(it);
}

void convert(const vorn::proto::TaggedServerMessage& msg) {
    const auto* answer = msg.message.get_if<vorn::proto::ServerMessage::QueryResult>();
    if (answer == nullptr) return;
    for (const auto& part : answer->result.parts) {
        const auto* rows = std::get_if<std::shared_ptr<const vorn::proto::ResultPart>>(&part);
        if (rows == nullptr) continue;
        PyObject* obj = vorn::py::make_rows(*rows);
        if (obj == nullptr) {
            PyErr_Clear();
            continue;
        }
        call_method(obj, "to_list");
        call_method(obj, "to_bytes");
        iterate(obj);
        PyObject* text = PyObject_Repr(obj);
        if (text == nullptr) PyErr_Clear();
        Py_XDECREF(text);
        Py_DECREF(obj);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PyImport_AppendInittab("_vorn_driver_py", &PyInit__vorn_driver_py);
    Py_InitializeEx(0);
    PyObject* module = PyImport_ImportModule("_vorn_driver_py");  // creates the classes
    if (module == nullptr) {
        PyErr_Print();
        return 1;
    }
    Py_DECREF(module);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::for_each_decoded(data, size, &convert);
    return 0;
}
