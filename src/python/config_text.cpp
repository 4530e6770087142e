// Text form of SessionConfig.
#include "config_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "proto/debug_text.hpp"

namespace vorn::py {
namespace {

// integer part, then "." and the remainder's digits without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, int digits) {
    std::string out = std::to_string(whole);
    if (rest != 0) {
        std::string frac = std::to_string(rest);
        frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    return out;
}

}  // namespace

std::string format_duration(const session::Duration& d) {
    if (d.secs > 0) return with_fraction(d.secs, d.nanos, 9) + "s";
    if (d.nanos >= 1'000'000)
        return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6) + "ms";
    if (d.nanos >= 1'000) return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 3) + "\xC2\xB5s";
    return std::to_string(d.nanos) + "ns";
}

std::string format_factor(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits and the decimal exponent, from "d.ddde±x".
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the point
    const int exp = std::stoi(sci.substr(e_pos + 1));
    std::string out = value < 0 ? "-" : "";
    if (exp >= 16 || exp < -4) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(exp);
        return out;
    }
    if (exp < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        return out;
    }
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return out;
}

std::string session_config_text(const session::SessionConfig& c) {
    std::string out = "SessionConfig { hosts: [";
    for (std::size_t i = 0; i < c.hosts.size(); ++i) {
        if (i > 0) out += ", ";
        out += proto::debug_quote(c.hosts[i]);
    }
    out += "], auth: ";
    if (c.auth) {
        out += "Some(Basic { org: " + proto::debug_quote(c.auth->org) +
               ", user: " + proto::debug_quote(c.auth->user) + ", pwd: ****** })";
    } else {
        out += "None";
    }
    out += ", connect_max_retry_count: ";
    out += c.connect_max_retry_count ? "Some(" + std::to_string(*c.connect_max_retry_count) + ")"
                                     : std::string("None");
    out += ", connect_timeout: " + format_duration(c.connect_timeout);
    out += ", connect_backoff_base: " + format_duration(c.connect_backoff_base);
    out += ", connect_backoff_factor: " + format_factor(c.connect_backoff_factor);
    out += ", connect_backoff_max: " + format_duration(c.connect_backoff_max);
    out += ", keepalive_timeout: " + format_duration(c.keepalive_timeout);
    out += ", ping_interval: " + format_duration(c.ping_interval);
    out += ", randomize_host_order: ";
    out += c.randomize_host_order ? "true" : "false";
    out += ", retry_queries_on_reconnect: ";
    out += c.retry_queries_on_reconnect ? "true" : "false";
    out += " }";
    return out;
}

}  // namespace vorn::py
