// Address normalisation for the hosts of a SessionConfig.
#include "session/core/host_address.hpp"

namespace vorn::session {
namespace {

bool is_valid_port(std::string_view text) {
    // A leading plus is allowed: "+80" passes, while "+" alone fails the empty check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;  // also stops long digit runs from overflowing
    }
    return true;
}

}  // namespace

std::string normalize_address(std::string_view text) {
    // A bracketed address containing "]:" is taken to carry a port and is kept without checking
    // that port.
    if (text.starts_with('[') && text.find("]:") != std::string_view::npos)
        return std::string(text);
    const auto colon = text.rfind(':');
    // Examples: "db:5000" is kept, "db" becomes "db:31339" and "db:x" becomes "db:x:31339".
    if (colon != std::string_view::npos && is_valid_port(text.substr(colon + 1)))
        return std::string(text);
    std::string out(text);
    out += ':';
    out += std::to_string(kDefaultPort);
    return out;
}

}  // namespace vorn::session
