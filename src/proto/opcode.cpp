#include "proto/opcode.hpp"

namespace vorn::proto {

std::string_view server_message_name(std::uint32_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::Error:
            return "error";
        case Opcode::AuthChallenge:
            return "auth_challenge";
        case Opcode::AuthSuccess:
            return "auth_success";
        case Opcode::Result:
            return "result";
        case Opcode::Pong:
            return "pong";
        default:
            return {};
    }
}

}  // namespace vorn::proto
