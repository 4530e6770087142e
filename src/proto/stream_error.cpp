#include "proto/stream_error.hpp"

#include <fmt/format.h>

namespace vorn::proto {

std::string_view kind_name(StreamErrorKind kind) {
    switch (kind) {
        case StreamErrorKind::HeaderReadFailed:
            return "HeaderReadFailed";
        case StreamErrorKind::InvalidBody:
            return "InvalidBody";
        case StreamErrorKind::InvalidOpcode:
            return "InvalidOpcode";
        case StreamErrorKind::InvalidUtf8:
            return "InvalidUtf8";
        case StreamErrorKind::RawReadFailed:
            return "RawReadFailed";
        case StreamErrorKind::RawWriteFailed:
            return "RawWriteFailed";
        case StreamErrorKind::SizeTooBig:
            return "SizeTooBig";
    }
    return "StreamError";
}

std::string StreamError::display() const {
    switch (kind) {
        case StreamErrorKind::HeaderReadFailed:
            return "header read failed";
        case StreamErrorKind::InvalidBody:
            return fmt::format("invalid {} body", name);
        case StreamErrorKind::InvalidOpcode:
            return fmt::format("invalid opcode: {}", value);
        case StreamErrorKind::InvalidUtf8:
            return "invalid UTF8 bytes";
        case StreamErrorKind::RawReadFailed:
            return "raw read failed";
        case StreamErrorKind::RawWriteFailed:
            return "raw write failed";
        case StreamErrorKind::SizeTooBig:
            return fmt::format("size too big: {}", value);
    }
    return "stream error";
}

std::string StreamError::debug() const {
    switch (kind) {
        case StreamErrorKind::InvalidBody:
            return fmt::format("InvalidBody(\"{}\")", name);
        case StreamErrorKind::InvalidOpcode:
        case StreamErrorKind::SizeTooBig:
            return fmt::format("{}({})", kind_name(kind), value);
        default:
            return std::string(kind_name(kind));
    }
}

}  // namespace vorn::proto
