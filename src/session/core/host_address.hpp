// Normalisation of a server address: every stored address ends in a port.
#pragma once

#include <string>
#include <string_view>

namespace vorn::session {

inline constexpr int kDefaultPort = 31339;

// "[v6]:port" stays; text whose part after the last ':' is a valid port
// (optional '+', ASCII digits, value <= 65535) stays; anything else gets
// ":31339" appended.
std::string normalize_address(std::string_view text);

}  // namespace vorn::session
