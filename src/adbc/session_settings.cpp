/*
 * Applies a named connection setting, given as text, to a SessionConfig. apply_setting finds the
 * name in kSettings and calls that entry's parser. The parser reads the text and writes its field
 * only when the value is accepted, so a refused value leaves the config unchanged. A name not in
 * the table gives UnknownName with no reason.
 */
#include "adbc/session_settings.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <variant>

#include "session/core/float_duration.hpp"

namespace vorn::adbc {
namespace {

using session::Duration;
using session::SessionConfig;

SettingResult refused(std::string reason) {
    return {SettingCheck::BadValue, std::move(reason)};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Python's int() and float() of the text, as vorn_driver reads a DSN.
template <typename Number>
std::optional<Number> number_of(std::string_view text) {
    text = trimmed(text);
    // from_chars accepts no leading plus, so one is dropped here, and the whole rest must be
    // consumed. Example: " +3 " gives 3, while "3.5" read as an integer, "++3" and an empty text
    // give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> bool_of(std::string_view text) {
    std::string lowered;
    // Case is ignored but spaces are not trimmed, so " true" is refused.
    for (char c : text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "true" || lowered == "1" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "false" || lowered == "0" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

SettingResult set_retry_count(SessionConfig& config, std::string_view text) {
    const auto count = number_of<std::int64_t>(text);
    if (!count) return refused("not an integer");
    // The range is checked before the sign, so "-1" means no limit, "5" gives 5 and "3000000000"
    // is out of range.
    if (*count > std::numeric_limits<std::int32_t>::max() ||
        *count < std::numeric_limits<std::int32_t>::min()) {
        return refused("out of range");
    }
    if (*count < 0) {
        config.connect_max_retry_count.reset();  // no limit
    } else {
        config.connect_max_retry_count = static_cast<std::uint32_t>(*count);
    }
    return {};
}

// One parser for each Duration field, chosen by the member pointer; the conversion's own error
// message becomes the reason.
template <Duration SessionConfig::*Field>
SettingResult set_duration(SessionConfig& config, std::string_view text) {
    const auto secs = number_of<double>(text);
    if (!secs) return refused("not a number of seconds");
    auto converted = session::duration_from_secs(*secs);
    if (auto* error = std::get_if<session::FloatDurationError>(&converted)) {
        return refused(session::float_duration_message(*error));
    }
    config.*Field = std::get<Duration>(converted);
    return {};
}

SettingResult set_backoff_factor(SessionConfig& config, std::string_view text) {
    const auto factor = number_of<double>(text);
    if (!factor) return refused("not a number");
    if (!(*factor >= 1.0)) return refused("invalid backoff factor");  // also refuses NaN
    config.connect_backoff_factor = *factor;
    return {};
}

SettingResult set_randomize(SessionConfig& config, std::string_view text) {
    const auto flag = bool_of(text);
    if (!flag) return refused("not true or false");
    config.randomize_host_order = *flag;
    return {};
}

struct Setting {
    std::string_view name;
    // Each parser gets the untrimmed text and returns a default SettingResult, which means
    // Applied, on success.
    SettingResult (*apply)(SessionConfig&, std::string_view);
};

constexpr Setting kSettings[] = {
    {"connect_max_retry_count", set_retry_count},
    {"connect_timeout", set_duration<&SessionConfig::connect_timeout>},
    {"connect_backoff_base_duration", set_duration<&SessionConfig::connect_backoff_base>},
    {"connect_backoff_factor", set_backoff_factor},
    {"connect_backoff_max_duration", set_duration<&SessionConfig::connect_backoff_max>},
    {"keepalive_timeout", set_duration<&SessionConfig::keepalive_timeout>},
    {"ping_interval", set_duration<&SessionConfig::ping_interval>},
    {"randomize_host_order", set_randomize},
};

}  // namespace

SettingResult apply_setting(SessionConfig& config, std::string_view name, std::string_view text) {
    for (const Setting& setting : kSettings) {
        // Names match exactly, case included, and the first entry with the name wins.
        if (setting.name == name) return setting.apply(config, text);
    }
    return {SettingCheck::UnknownName, {}};
}

}  // namespace vorn::adbc
