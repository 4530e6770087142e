#include "arrow_capsules.hpp"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "args.hpp"
#include "arrow/array_stream.hpp"
#include "arrow/record_batch.hpp"
#include "arrow/record_schema.hpp"
#include "gil.hpp"
#include "raise_text.hpp"

namespace vorn::py {
namespace {

constexpr const char* kSchemaCapsule = "arrow_schema";
constexpr const char* kArrayCapsule = "arrow_array";
constexpr const char* kStreamCapsule = "arrow_array_stream";

// A C data interface struct on the heap: released (if still live) and freed
// together, by a capsule or on an error path.
template <typename S>
struct ReleaseAndDelete {
    void operator()(S* exported) const {
        if (exported->release != nullptr) exported->release(exported);
        delete exported;
    }
};
template <typename S>
using Exported = std::unique_ptr<S, ReleaseAndDelete<S>>;

template <typename S>
Exported<S> make_exported() {
    return Exported<S>(new S{});
}

// A consumer that imported the struct has marked it released, so only the
// struct itself is freed then.
template <typename S>
void capsule_destructor(PyObject* capsule) {
    void* pointer = PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule));
    if (pointer != nullptr) ReleaseAndDelete<S>{}(static_cast<S*>(pointer));
}

template <typename S>
PyObject* capsule_of(Exported<S> exported, const char* name) {
    PyObject* capsule = PyCapsule_New(exported.get(), name, capsule_destructor<S>);
    if (capsule != nullptr) (void)exported.release();
    return capsule;
}

PyObject* schema_capsule(const proto::RowType& type, const arrow::LargeColumns& large) {
    auto schema = make_exported<ArrowSchema>();
    arrow::export_record_schema(type, large, schema.get());
    return capsule_of(std::move(schema), kSchemaCapsule);
}

// requested_schema is optional: an "arrow_schema" capsule or None.
// A requested_schema must be an "arrow_schema" capsule or None (nullptr when
// not given); either way the rows' own schema answers it.
bool check_requested_schema(PyObject* requested) {
    if (requested == nullptr || requested == Py_None ||
        PyCapsule_IsValid(requested, kSchemaCapsule) != 0) {
        return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "argument 'requested_schema': expected an 'arrow_schema' PyCapsule or None, "
                 "not '%s'",
                 type_name(requested));
    return false;
}

// Runs `work` without the interpreter lock; false with MemoryError set when
// it ran out of memory.
template <typename Work>
bool run_unlocked(Work&& work) {
    const bool out_of_memory = without_gil([&]() noexcept {
        try {
            work();
            return false;
        } catch (const std::bad_alloc&) {
            return true;
        }
    });
    if (out_of_memory) PyErr_NoMemory();
    return !out_of_memory;
}

// Converts every row without the interpreter lock. False with an exception
// set when a row cannot be converted (to_list()'s RuntimeError) or memory
// runs out.
bool build_batch(const proto::ResultPart& part, arrow::LargeColumns& large, ArrowArray* out) {
    std::optional<proto::ErrorReport> failure;
    const bool ran = run_unlocked([&] {
        large = arrow::large_columns(part);
        auto built = arrow::build_record_batch(part, large, out);
        if (!built) failure.emplace(std::move(built).error());
    });
    if (!ran) return false;
    if (failure) {
        raise_text(PyExc_RuntimeError, failure->display());
        return false;
    }
    return true;
}

}  // namespace

PyObject* row_type_arrow_schema(const proto::RowType& type) {
    return schema_capsule(type, {});
}

PyObject* rows_arrow_schema(const proto::ResultPart& part) {
    arrow::LargeColumns large;
    if (!run_unlocked([&] { large = arrow::large_columns(part); })) return nullptr;
    return schema_capsule(part.row_type(), large);
}

PyObject* rows_arrow_array(const proto::ResultPart& part, PyObject* requested_schema) {
    if (!check_requested_schema(requested_schema)) return nullptr;
    arrow::LargeColumns large;
    auto array = make_exported<ArrowArray>();
    if (!build_batch(part, large, array.get())) return nullptr;
    PyObject* schema = schema_capsule(part.row_type(), large);
    if (schema == nullptr) return nullptr;
    PyObject* array_capsule = capsule_of(std::move(array), kArrayCapsule);
    if (array_capsule == nullptr) {
        Py_DECREF(schema);
        return nullptr;
    }
    PyObject* pair = PyTuple_Pack(2, schema, array_capsule);
    Py_DECREF(schema);
    Py_DECREF(array_capsule);
    return pair;
}

PyObject* rows_arrow_stream(const proto::ResultPart& part, PyObject* requested_schema) {
    if (!check_requested_schema(requested_schema)) return nullptr;
    arrow::LargeColumns large;
    auto batch = make_exported<ArrowArray>();
    if (!build_batch(part, large, batch.get())) return nullptr;
    auto stream = make_exported<ArrowArrayStream>();
    arrow::export_batch_stream(part.row_type(), large, batch.get(), stream.get());
    return capsule_of(std::move(stream), kStreamCapsule);
}

}  // namespace vorn::py
