// Frame opcodes of both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::proto {

enum class Opcode : std::uint32_t {
    Error = 1,          // server
    AuthChallenge = 2,  // server
    Auth = 3,           // client
    AuthSuccess = 4,    // server
    Query = 11,         // client
    Cancel = 12,        // client
    Result = 13,        // server: query or cancel result
    Ping = 0xFFFE,      // client
    Pong = 0xFFFF,      // server
};

// The message name a server opcode uses in InvalidBody errors; empty for
// opcodes the server never sends.
std::string_view server_message_name(std::uint32_t opcode);

}  // namespace vorn::proto
