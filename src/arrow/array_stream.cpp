#include "arrow/array_stream.hpp"

#include <cerrno>
#include <memory>
#include <new>
#include <string>

namespace vorn::arrow {
namespace {

struct StreamState {
    StreamState(const proto::RowType& t, LargeColumns l) : type(t), large(std::move(l)) {}

    proto::RowType type;
    LargeColumns large;
    ArrowArray batch{};  // released (release == nullptr) once fetched
    std::string last_error;
};

StreamState& state_of(ArrowArrayStream* stream) {
    return *static_cast<StreamState*>(stream->private_data);
}

int get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    StreamState& state = state_of(stream);
    try {
        export_record_schema(state.type, state.large, out);
    } catch (const std::bad_alloc&) {
        state.last_error = "out of memory";
        return ENOMEM;
    }
    return 0;
}

int get_next(ArrowArrayStream* stream, ArrowArray* out) {
    StreamState& state = state_of(stream);
    // The one batch, then the end (a released array) on every later call.
    *out = state.batch;
    state.batch.release = nullptr;
    return 0;
}

const char* get_last_error(ArrowArrayStream* stream) {
    const StreamState& state = state_of(stream);
    return state.last_error.empty() ? nullptr : state.last_error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
    auto* state = static_cast<StreamState*>(stream->private_data);
    if (state->batch.release != nullptr) state->batch.release(&state->batch);
    delete state;
    stream->release = nullptr;
}

}  // namespace

void export_batch_stream(const proto::RowType& type, const LargeColumns& large, ArrowArray* batch,
                         ArrowArrayStream* out) {
    auto state = std::make_unique<StreamState>(type, large);
    state->batch = *batch;
    batch->release = nullptr;
    out->get_schema = get_schema;
    out->get_next = get_next;
    out->get_last_error = get_last_error;
    out->release = release_stream;
    out->private_data = state.release();
}

}  // namespace vorn::arrow
