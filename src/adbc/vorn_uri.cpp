#include "adbc/vorn_uri.hpp"

#include <algorithm>

#include "proto/utf8.hpp"

namespace vorn::adbc {
namespace {

constexpr std::string_view kScheme = "vorn://";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded text, or nullopt when it is not percent-encoded UTF-8 without
// NUL characters (a NUL would cut a name short where it becomes a C string).
std::optional<std::string> decoded(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        if (i + 2 >= part.size()) return std::nullopt;
        const int high = hex_value(part[i + 1]);
        const int low = hex_value(part[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (out.find('\0') != std::string::npos || proto::check_utf8(out)) return std::nullopt;
    return out;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::stoul(std::string(text)) <= 65535;
}

// host, host:port, [v6] or [v6]:port.
bool is_host_entry(std::string_view entry) {
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const auto rest = entry.substr(close + 1);
        return rest.empty() || (rest.starts_with(':') && is_port(rest.substr(1)));
    }
    const auto colon = entry.find(':');
    if (colon == 0) return false;
    return colon == std::string_view::npos || is_port(entry.substr(colon + 1));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::variant<VornUri, UriError> parse_vorn_uri(std::string_view text) {
    if (!text.starts_with(kScheme)) return UriError{"it must start with 'vorn://'"};
    std::string_view rest = text.substr(kScheme.size());
    VornUri uri;
    // The credentials end at the last '@': a password may hold any character,
    // and is never split at the '?' or '/' that later parts begin with.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = split(rest.substr(0, at), ':');
        if (userinfo.size() < 3) {
            return UriError{"credentials must be written ORG:USER:PASSWORD@"};
        }
        const auto password_start = userinfo[0].size() + userinfo[1].size() + 2;
        auto org = decoded(userinfo[0]);
        auto user = decoded(userinfo[1]);
        auto password = decoded(rest.substr(password_start, at - password_start));
        if (!org || !user || !password) {
            return UriError{"the credentials are not percent-encoded UTF-8"};
        }
        uri.credentials = UriCredentials{std::move(*org), std::move(*user), std::move(*password)};
        rest.remove_prefix(at + 1);
    }
    const auto question = rest.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    std::string_view location = rest.substr(0, question);
    if (location.ends_with('/')) location.remove_suffix(1);
    if (location.find('/') != std::string_view::npos) {
        return UriError{"nothing may follow the hosts but '/' and '?options'"};
    }
    if (location.empty()) return UriError{"no host given"};
    for (const std::string_view entry : split(location, ',')) {
        auto host = decoded(entry);
        if (!host || host->empty() || !is_host_entry(*host)) {
            return UriError{"bad host entry '" + std::string(entry) + "'"};
        }
        uri.hosts.push_back(std::move(*host));
    }
    if (query.empty()) return uri;
    for (const std::string_view item : split(query, '&')) {
        const auto equals = item.find('=');
        auto name = decoded(item.substr(0, equals));
        if (!name) return UriError{"an option name is not percent-encoded UTF-8"};
        if (equals == std::string_view::npos) {
            return UriError{"option '" + *name + "' has no value"};
        }
        auto value = decoded(item.substr(equals + 1));
        if (!value)
            return UriError{"the value of option '" + *name + "' is not percent-encoded UTF-8"};
        const bool repeated =
            std::any_of(uri.options.begin(), uri.options.end(),
                        [&](const auto& option) { return option.first == *name; });
        if (repeated) return UriError{"option '" + *name + "' is given twice"};
        uri.options.emplace_back(std::move(*name), std::move(*value));
    }
    return uri;
}

}  // namespace vorn::adbc
