// How the I/O layer hands read and write failures to the protocol core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::proto {

enum class IoErrorKind : std::uint8_t { Eof, TimedOut, Other };

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;
    // Display texts of the underlying causes, nearest first.
    std::vector<std::string> causes;

    // End of stream inside a byte run (header, string bytes, row bytes).
    static IoError early_eof() { return {IoErrorKind::Eof, "early eof", {}}; }
    // End of stream inside a fixed-size integer.
    static IoError unexpected_eof() { return {IoErrorKind::Eof, "unexpected end of file", {}}; }
    // No byte arrived for the idle time-out.
    static IoError idle_timeout() { return {IoErrorKind::TimedOut, "idle timeout", {}}; }
    static IoError other(std::string text, std::vector<std::string> causes = {}) {
        return {IoErrorKind::Other, std::move(text), std::move(causes)};
    }

    std::string display() const { return text; }
    std::string debug() const;
};

}  // namespace vorn::proto
