// The error kinds of the frame codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::proto {

enum class StreamErrorKind : std::uint8_t {
    HeaderReadFailed,
    InvalidBody,
    InvalidOpcode,
    InvalidUtf8,
    RawReadFailed,
    RawWriteFailed,
    SizeTooBig,
};

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::HeaderReadFailed;
    // InvalidBody: the message name ("error", "auth_challenge", "auth_success",
    // "result", "pong"); always a string literal.
    std::string_view name;
    // InvalidOpcode: the opcode; SizeTooBig: the size.
    std::uint64_t value = 0;

    static StreamError header_read_failed() { return {StreamErrorKind::HeaderReadFailed, {}, 0}; }
    static StreamError invalid_body(std::string_view message_name) {
        return {StreamErrorKind::InvalidBody, message_name, 0};
    }
    static StreamError invalid_opcode(std::uint32_t opcode) {
        return {StreamErrorKind::InvalidOpcode, {}, opcode};
    }
    static StreamError invalid_utf8() { return {StreamErrorKind::InvalidUtf8, {}, 0}; }
    static StreamError raw_read_failed() { return {StreamErrorKind::RawReadFailed, {}, 0}; }
    static StreamError raw_write_failed() { return {StreamErrorKind::RawWriteFailed, {}, 0}; }
    static StreamError size_too_big(std::uint64_t size) {
        return {StreamErrorKind::SizeTooBig, {}, size};
    }

    // "header read failed", "invalid pong body", "invalid opcode: 7", ...
    std::string display() const;
    // HeaderReadFailed, InvalidBody("pong"), InvalidOpcode(7), SizeTooBig(N), ...
    std::string debug() const;

    friend bool operator==(const StreamError&, const StreamError&) = default;
};

std::string_view kind_name(StreamErrorKind kind);

}  // namespace vorn::proto
