#include "proto/error_report.hpp"

#include <fmt/format.h>

#include "proto/error_text.hpp"

namespace vorn::proto {

ErrorReport ErrorReport::from_io(IoError error, std::source_location location) {
    ErrorReport report;
    // Oldest first: the deepest cause goes in first.
    for (auto it = error.causes.rbegin(); it != error.causes.rend(); ++it) {
        report.push(ErrorText{*it}, std::nullopt);
    }
    error.causes.clear();
    report.push(std::move(error), location);
    return report;
}

ErrorReport ErrorReport::clone() const {
    ErrorReport copy;
    copy.frames_.reserve(frames_.size());
    for (const ErrorFrame& frame : frames_) {
        copy.frames_.push_back(ErrorFrame(frame.context_->clone(), frame.location_));
    }
    return copy;
}

std::string ErrorReport::display() const {
    if (frames_.size() == 1) {
        return newest().display();
    }
    return newest().display() + " - " + oldest().display();
}

std::string ErrorReport::debug() const {
    std::string out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const ErrorFrame& f = frame(i);
        if (i > 0) {
            out.push_back('\n');
        }
        out += fmt::format("{}: {}", i, f.display());
        if (const auto& loc = f.location()) {
            out += fmt::format(", at {}:{}:{}", loc->file_name(), loc->line(), loc->column());
        }
    }
    return out;
}

}  // namespace vorn::proto
