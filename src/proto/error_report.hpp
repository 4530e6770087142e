// The error value of every fallible operation: a non-empty chain of frames,
// newest first, each with a context and the place in the code that added it.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "proto/fatal.hpp"
#include "proto/io_error.hpp"

namespace vorn::proto {

// What a context type offers: a display text, and optionally a debug text
// (display is used when it has none). Contexts must be copyable.
template <class T>
concept ErrorContextType = std::copy_constructible<T> && requires(const T& t) {
    { t.display() } -> std::convertible_to<std::string>;
};

class ErrorFrame {
  public:
    std::string display() const { return context_->display(); }
    std::string debug() const { return context_->debug(); }
    const std::optional<std::source_location>& location() const { return location_; }

    template <class T>
    const T* context_if() const {
        return context_->type() == typeid(T) ? static_cast<const T*>(context_->get()) : nullptr;
    }

  private:
    friend class ErrorReport;

    struct Context {
        virtual ~Context() = default;
        virtual std::string display() const = 0;
        virtual std::string debug() const = 0;
        virtual const std::type_info& type() const = 0;
        virtual const void* get() const = 0;
        virtual std::unique_ptr<Context> clone() const = 0;
    };
    template <class T>
    struct ContextOf final : Context {
        explicit ContextOf(T v) : value(std::move(v)) {}
        std::string display() const override { return value.display(); }
        std::string debug() const override {
            if constexpr (requires { value.debug(); }) {
                return value.debug();
            } else {
                return value.display();
            }
        }
        const std::type_info& type() const override { return typeid(T); }
        const void* get() const override { return &value; }
        std::unique_ptr<Context> clone() const override {
            return std::make_unique<ContextOf<T>>(value);
        }
        T value;
    };

    ErrorFrame(std::unique_ptr<Context> context, std::optional<std::source_location> location)
        : context_(std::move(context)), location_(location) {}

    std::unique_ptr<Context> context_;
    std::optional<std::source_location> location_;
};

class ErrorReport {
  public:
    // A report with one frame.
    template <ErrorContextType T>
    static ErrorReport make(T context,
                            std::source_location location = std::source_location::current()) {
        ErrorReport report;
        report.push(std::move(context), location);
        return report;
    }

    // The I/O error with its location, then one frame per cause (text only,
    // no location).
    static ErrorReport from_io(IoError error,
                               std::source_location location = std::source_location::current());

    // Puts a new newest frame in front of all existing ones.
    template <ErrorContextType T>
    ErrorReport change_context(T context,
                               std::source_location location = std::source_location::current()) && {
        push(std::move(context), location);
        return std::move(*this);
    }
    template <ErrorContextType T>
    void push_context(T context, std::source_location location = std::source_location::current()) {
        push(std::move(context), location);
    }

    ErrorReport(ErrorReport&&) noexcept = default;
    ErrorReport& operator=(ErrorReport&&) noexcept = default;
    ErrorReport(const ErrorReport&) = delete;
    ErrorReport& operator=(const ErrorReport&) = delete;
    ~ErrorReport() = default;

    // Reports are moved, not shared; clone when one failure must answer many.
    ErrorReport clone() const;

    std::size_t size() const { return frames_.size(); }
    // Frame i, newest first.
    const ErrorFrame& frame(std::size_t i) const { return frames_[frames_.size() - 1 - i]; }
    const ErrorFrame& newest() const { return frames_.back(); }
    const ErrorFrame& oldest() const { return frames_.front(); }

    // The newest frame's context as T; any other type is a broken invariant.
    template <class T>
    const T& current_context() const {
        const T* context = newest().context_if<T>();
        if (context == nullptr) {
            fatal("error type must match");
        }
        return *context;
    }
    template <class T>
    const T* current_context_if() const {
        return newest().context_if<T>();
    }
    // The newest frame of type T anywhere in the chain, or null.
    template <class T>
    const T* find_context() const {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (const T* context = it->context_if<T>()) {
                return context;
            }
        }
        return nullptr;
    }

    // Newest frame's display, and with more frames " - " and the oldest's.
    std::string display() const;
    // "i: display, at file:line:column" per frame, newest first, one per line.
    std::string debug() const;

  private:
    ErrorReport() = default;

    template <class T>
    void push(T context, std::optional<std::source_location> location) {
        frames_.push_back(
            ErrorFrame(std::make_unique<ErrorFrame::ContextOf<T>>(std::move(context)), location));
    }

    // Oldest first internally, so adding a context is a push_back.
    std::vector<ErrorFrame> frames_;
};

}  // namespace vorn::proto
