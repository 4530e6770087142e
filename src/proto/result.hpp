// A value or an ErrorReport: the return type of every fallible operation.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "proto/error_report.hpp"
#include "proto/fatal.hpp"

namespace vorn::proto {

template <class T>
class [[nodiscard]] Result {
    // ErrorReport as T would give two constructors with the same parameter type and no way to tell
    // the alternatives apart.
    static_assert(!std::is_same_v<std::remove_cvref_t<T>, ErrorReport>);

  public:
    // Both constructors are implicit so a function returning Result can return a T or an
    // ErrorReport directly; in_place_index fixes the alternative even if T is constructible from
    // ErrorReport.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(ErrorReport error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return checked_value(); }
    // The const overloads cast away const only to share the check, which does not modify state_.
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    // The rvalue overload moves the value out, leaving a moved-from T behind; error() && does the
    // same for the report.
    T&& value() && { return std::move(checked_value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const ErrorReport& error() const& { return const_cast<Result*>(this)->checked_error(); }
    ErrorReport&& error() && { return std::move(checked_error()); }
    ErrorReport& error() & { return checked_error(); }

  private:
    // A wrong alternative is fatal rather than thrown; after the index check get_if cannot return
    // null.
    T& checked_value() {
        if (state_.index() != 0) {
            fatal("value of a failed Result");
        }
        return *std::get_if<0>(&state_);
    }
    ErrorReport& checked_error() {
        if (state_.index() != 1) {
            fatal("error of a successful Result");
        }
        return *std::get_if<1>(&state_);
    }

    std::variant<T, ErrorReport> state_;
};

// Success is an empty optional, so a default-constructed Result<void> is a success.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(ErrorReport error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {
        if (error_) {
            fatal("value of a failed Result");
        }
    }

    const ErrorReport& error() const& { return checked_error(); }
    ErrorReport& error() & { return checked_error(); }
    ErrorReport&& error() && { return std::move(checked_error()); }

  private:
    ErrorReport& checked_error() {
        if (!error_) {
            fatal("error of a successful Result");
        }
        return *error_;
    }
    const ErrorReport& checked_error() const { return const_cast<Result*>(this)->checked_error(); }

    std::optional<ErrorReport> error_;
};

}  // namespace vorn::proto
