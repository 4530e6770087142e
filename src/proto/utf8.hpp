// UTF-8 validation with the position and length of the first bad sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::proto {

struct Utf8Error {
    // Bytes before the first bad sequence.
    std::size_t valid_up_to = 0;
    // Length of the bad sequence; 0 when the input ends inside a sequence.
    std::uint8_t error_len = 0;

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I"
    std::string display() const;
    std::string debug() const { return display(); }
};

std::optional<Utf8Error> check_utf8(std::span<const std::byte> bytes);
std::optional<Utf8Error> check_utf8(std::string_view text);

}  // namespace vorn::proto
