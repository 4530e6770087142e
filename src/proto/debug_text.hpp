// Helpers for the debug renderings of values (quoted strings, byte strings).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vorn::proto {

// "text" with quotes, backslashes and control characters escaped with a backslash.
std::string debug_quote(std::string_view text);

// b"..." byte-string literal: printable ASCII as is, \n \r \t \\ \" \0 escaped,
// every other byte as \xNN (lowercase hex).
std::string debug_bytes(std::span<const std::byte> bytes);

}  // namespace vorn::proto
