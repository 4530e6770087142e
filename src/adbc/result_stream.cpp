/*
 * Wraps a query's result parts in an ArrowArrayStream. export_result_stream checks that every part
 * with columns agrees with the first such part, merges per-column nullability and large-layout
 * flags over them, and moves the parts into a StreamState the stream owns. Each get_next builds
 * the record batch of the next part with those merged flags, then drops that part. A read failure
 * goes through fail() into the state's AdbcError; after it get_next returns EIO, and
 * result_stream_error hands the error out.
 */
#include "adbc/result_stream.hpp"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arrow/record_batch.hpp"
#include "arrow/record_schema.hpp"

namespace vorn::adbc {
namespace {

using PartPtr = std::shared_ptr<const proto::ResultPart>;

struct StreamState {
    explicit StreamState(proto::RowType t) : type(std::move(t)) {}

    std::vector<PartPtr> parts;
    proto::RowType type;         // the first part's, or one without columns
    std::vector<bool> nullable;  // per column, over every part
    arrow::LargeColumns large;   // per column, over every part
    // Index of the part the next get_next reads; parts before it have already been reset to null.
    std::size_t next = 0;
    std::string last_error;
    AdbcError error = ADBC_ERROR_INIT;
    AdbcStatusCode status = ADBC_STATUS_OK;
};

StreamState& state_of(ArrowArrayStream* stream) {
    return *static_cast<StreamState*>(stream->private_data);
}

// "(a INT, b TEXT?)": the columns as a message shows them.
std::string columns_text(const proto::RowType& type) {
    std::string out = "(";
    for (const proto::Column& column : type.columns()) {
        if (out.size() > 1) out += ", ";
        out += column.name + " " + column.type.display();
    }
    return out + ")";
}

bool same_columns(const proto::RowType& a, const proto::RowType& b) {
    if (a.num_columns() != b.num_columns()) return false;
    for (std::size_t j = 0; j < a.num_columns(); ++j) {
        // Nullability is not compared here: it is merged over the parts instead.
        if (a.column(j).name != b.column(j).name || !(a.column(j).type == b.column(j).type)) {
            return false;
        }
    }
    return true;
}

// Keeps the stream's first failure; later reads report it again.
int fail(StreamState& state, DriverError failure, int code) {
    state.last_error = failure.message;
    state.status = report(std::move(failure), &state.error);
    return code;
}

int get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    StreamState& state = state_of(stream);
    try {
        arrow::export_record_schema(state.type, state.large, out);
    } catch (const std::bad_alloc&) {
        return fail(state, DriverError{ADBC_STATUS_UNKNOWN, "53200", "out of memory", {}}, ENOMEM);
    }
    for (std::size_t j = 0; j < state.nullable.size(); ++j) {
        // Adds the nullability merged over every part, which state.type, taken from the first part
        // alone, does not carry.
        if (state.nullable[j]) out->children[j]->flags |= ARROW_FLAG_NULLABLE;
    }
    return 0;
}

int get_next(ArrowArrayStream* stream, ArrowArray* out) {
    StreamState& state = state_of(stream);
    // Once a read has failed, every later read fails without building anything.
    if (state.status != ADBC_STATUS_OK) return EIO;
    if (state.next == state.parts.size()) {
        out->release = nullptr;  // the end
        return 0;
    }
    const proto::ResultPart& part = *state.parts[state.next];
    try {
        // Passing the merged large flags gives each batch the same column layout as the schema,
        // whatever the part alone would need.
        auto built = arrow::build_record_batch(part, state.large, out);
        if (!built) {
            return fail(state,
                        DriverError{ADBC_STATUS_INVALID_DATA, "22000", built.error().display(), {}},
                        EINVAL);
        }
    } catch (const std::bad_alloc&) {
        return fail(state, DriverError{ADBC_STATUS_UNKNOWN, "53200", "out of memory", {}}, ENOMEM);
    }
    // The part's rows are in the batch: the stream lets go of them.
    state.parts[state.next++].reset();
    return 0;
}

const char* get_last_error(ArrowArrayStream* stream) {
    const StreamState& state = state_of(stream);
    return state.last_error.empty() ? nullptr : state.last_error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
    auto* state = static_cast<StreamState*>(stream->private_data);
    // AdbcError is a C struct that StreamState's destructor does not release, so what report()
    // allocated is freed here first.
    if (state->error.release != nullptr) state->error.release(&state->error);
    delete state;
    stream->release = nullptr;
}

proto::RowType no_columns() {
    return *proto::RowType::make("", {});
}

}  // namespace

std::optional<DriverError> export_result_stream(const session::ResultParts& parts,
                                                ArrowArrayStream* out) {
    std::size_t first_position = 0;
    const proto::RowType* first = nullptr;
    std::vector<PartPtr> kept;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // i counts every part, with or without columns, so the positions in the message below are
        // those in parts, from 1: for parts [none, (a INT), (b TEXT)] it names parts 2 and 3.
        const auto& part = std::get<PartPtr>(parts[i]);
        const proto::RowType& type = part->row_type();
        if (type.num_columns() == 0) continue;
        if (first == nullptr) {
            first = &type;
            first_position = i + 1;
        } else if (!same_columns(*first, type)) {
            return DriverError{ADBC_STATUS_INVALID_ARGUMENT,
                               "0A000",
                               "result parts " + std::to_string(first_position) + " and " +
                                   std::to_string(i + 1) +
                                   " have different columns, which one stream cannot hold: " +
                                   columns_text(*first) + " and " + columns_text(type),
                               {}};
        }
        kept.push_back(part);
    }
    // With no part that has columns, the stream has zero columns and no parts, so its first read
    // already ends it.
    auto state = std::make_unique<StreamState>(first != nullptr ? *first : no_columns());
    const std::size_t width = state->type.num_columns();
    state->nullable.assign(width, false);
    state->large.assign(width, false);
    for (const PartPtr& part : kept) {
        const arrow::LargeColumns large = arrow::large_columns(*part);
        for (std::size_t j = 0; j < width; ++j) {
            if (part->row_type().column(j).nullable) state->nullable[j] = true;
            // A column is large in the stream if it is large in any part.
            if (j < large.size() && large[j]) state->large[j] = true;
        }
    }
    state->parts = std::move(kept);
    out->get_schema = get_schema;
    out->get_next = get_next;
    out->get_last_error = get_last_error;
    out->release = release_stream;
    out->private_data = state.release();
    return std::nullopt;
}

const AdbcError* result_stream_error(ArrowArrayStream* stream, AdbcStatusCode* status) {
    // Comparing release identifies a stream made here; a released stream has a null release and
    // gets nullptr too.
    if (stream == nullptr || stream->release != release_stream) return nullptr;
    StreamState& state = state_of(stream);
    if (state.status == ADBC_STATUS_OK) return nullptr;
    if (status != nullptr) *status = state.status;
    return &state.error;
}

}  // namespace vorn::adbc
