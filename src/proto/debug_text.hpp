// Helpers for the debug renderings of values (quoted strings, byte strings).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vorn::proto {

// The quoted-string form of every text form: "text" with \" \\ \t \r \n \0,
// and \u{hex} for every other code point that is not printable (C1 controls,
// U+2028, U+00AD, ...), so that no text can break a log record's line.
std::string debug_quote(std::string_view text);

// b"..." byte-string literal: printable ASCII as is, \n \r \t \\ \" \0 escaped,
// every other byte as \xNN (lowercase hex).
std::string debug_bytes(std::span<const std::byte> bytes);

}  // namespace vorn::proto
