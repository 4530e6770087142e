/*
 * Turns a DriverError into the caller's AdbcError and serves the detail lookups on it. report()
 * releases what the AdbcError held and copies the SQLSTATE. When vendor_code marks the ADBC 1.1.0
 * layout, it moves message and details into an ErrorState reached through private_data; otherwise
 * it heap-copies the message alone. Each shape gets its own release function, and the detail
 * functions accept only errors whose release is release_with_state.
 */
#include "adbc/driver_error.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn::adbc {
namespace {

// What an AdbcError of ADBC 1.1.0 points to through private_data.
struct ErrorState {
    std::string message;
    std::vector<ErrorDetail> details;
};

char* copied_text(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void release_message_only(AdbcError* error) {
    delete[] error->message;
    error->message = nullptr;
    error->release = nullptr;
}

// The message points into the ErrorState's string, so deleting the state frees it too; vendor_code
// is left as it was.
void release_with_state(AdbcError* error) {
    delete static_cast<ErrorState*>(error->private_data);
    error->private_data = nullptr;
    error->message = nullptr;
    error->release = nullptr;
}

bool has_private_data(const AdbcError* error) {
    return error->vendor_code == ADBC_ERROR_VENDOR_CODE_PRIVATE_DATA;
}

const ErrorState* state_of(const AdbcError* error) {
    if (error == nullptr || !has_private_data(error) || error->release != release_with_state) {
        return nullptr;
    }
    return static_cast<const ErrorState*>(error->private_data);
}

}  // namespace

DriverError invalid_argument(std::string message) {
    return DriverError{ADBC_STATUS_INVALID_ARGUMENT, "HY024", std::move(message), {}};
}

DriverError not_implemented(std::string message) {
    return DriverError{ADBC_STATUS_NOT_IMPLEMENTED, "0A000", std::move(message), {}};
}

DriverError invalid_state(std::string message) {
    return DriverError{ADBC_STATUS_INVALID_STATE, "HY010", std::move(message), {}};
}

AdbcStatusCode report(DriverError failure, AdbcError* error) {
    if (error == nullptr) return failure.status;
    // Releasing first lets the same AdbcError be reported into again without leaking, and since no
    // release function touches vendor_code, the check below still sees the caller's marker.
    if (error->release != nullptr) error->release(error);
    std::memset(error->sqlstate, 0, sizeof error->sqlstate);
    // sqlstate is a fixed array with no terminator: an empty SQLSTATE leaves it all zero, and a
    // longer one is cut to the array's size.
    std::memcpy(error->sqlstate, failure.sqlstate.data(),
                std::min(failure.sqlstate.size(), sizeof error->sqlstate));
    try {
        if (has_private_data(error)) {
            auto* state = new ErrorState{std::move(failure.message), std::move(failure.details)};
            error->message = state->message.data();
            error->private_data = state;
            error->release = release_with_state;
        } else {
            error->message = copied_text(failure.message);
            error->release = release_message_only;
        }
    } catch (const std::bad_alloc&) {
        error->message = nullptr;
        error->release = nullptr;
    }
    return failure.status;
}

int error_detail_count(const AdbcError* error) {
    const ErrorState* state = state_of(error);
    return state == nullptr ? 0 : static_cast<int>(state->details.size());
}

AdbcErrorDetail error_detail(const AdbcError* error, int index) {
    const ErrorState* state = state_of(error);
    if (state == nullptr || index < 0 || static_cast<std::size_t>(index) >= state->details.size()) {
        return {nullptr, nullptr, 0};
    }
    const ErrorDetail& detail = state->details[static_cast<std::size_t>(index)];
    // The pointers live in the ErrorState, so they stay valid until the error is released; the
    // length counts the value's bytes without a terminator.
    return {detail.key.c_str(), reinterpret_cast<const std::uint8_t*>(detail.value.data()),
            detail.value.size()};
}

}  // namespace vorn::adbc
