#include "adbc/database.hpp"

#include "adbc/session_settings.hpp"
#include "session/core/host_address.hpp"

namespace vorn::adbc {
namespace {

constexpr std::string_view kVornPrefix = "vorn.";

// Checks a setting's text on a scratch record: NOT_IMPLEMENTED for an unknown
// name, INVALID_ARGUMENT for a bad value, either naming `label`, the key as
// the caller wrote it.
std::optional<DriverError> check_setting(std::string_view name, std::string_view label,
                                         std::string_view text) {
    session::SessionConfig scratch;
    const SettingResult result = apply_setting(scratch, name, text);
    switch (result.check) {
        case SettingCheck::Applied:
            return std::nullopt;
        case SettingCheck::UnknownName:
            return not_implemented("unknown connection option '" + std::string(label) + "'");
        case SettingCheck::BadValue:
            break;
    }
    return invalid_argument("invalid value '" + std::string(text) + "' for option '" +
                            std::string(label) + "': " + result.reason);
}

}  // namespace

std::optional<DriverError> Database::set_option(std::string_view key, std::string_view value) {
    if (initialized_) {
        return invalid_state("option '" + std::string(key) + "' set after AdbcDatabaseInit");
    }
    if (key == "uri") {
        auto parsed = parse_vorn_uri(value);
        if (auto* error = std::get_if<UriError>(&parsed)) {
            return invalid_argument("invalid value for option 'uri': malformed uri: " +
                                    error->reason);
        }
        auto& uri = std::get<VornUri>(parsed);
        for (const auto& [name, text] : uri.options) {
            if (auto error = check_setting(name, name, text)) return error;
        }
        uri_ = std::move(uri);
        return std::nullopt;
    }
    if (key == "username") {
        const auto colon = value.find(':');
        if (colon == std::string_view::npos) {
            user_ = std::string(value);
        } else {
            org_ = std::string(value.substr(0, colon));
            user_ = std::string(value.substr(colon + 1));
        }
        return std::nullopt;
    }
    if (key == "password") {
        password_ = std::string(value);
        return std::nullopt;
    }
    if (key == "vorn.org") {
        org_ = std::string(value);
        return std::nullopt;
    }
    if (key.starts_with(kVornPrefix)) {
        const std::string_view name = key.substr(kVornPrefix.size());
        if (auto error = check_setting(name, key, value)) return error;
        settings_.insert_or_assign(std::string(name), std::string(value));
        return std::nullopt;
    }
    return not_implemented("unknown option '" + std::string(key) + "'");
}

std::optional<DriverError> Database::init() {
    if (initialized_) return invalid_state("AdbcDatabaseInit called twice");
    if (!uri_) {
        return invalid_argument(
            "no host given: set the option 'uri' to vorn://ORG:USER:PASSWORD@host:port");
    }
    session::SessionConfig config;
    for (const auto& host : uri_->hosts) config.hosts.push_back(session::normalize_address(host));
    // Checked when they were set: these cannot fail.
    for (const auto& [name, text] : uri_->options)
        static_cast<void>(apply_setting(config, name, text));
    for (const auto& [name, text] : settings_) static_cast<void>(apply_setting(config, name, text));
    const UriCredentials written = uri_->credentials.value_or(UriCredentials{});
    config.auth = session::BasicAuth{org_.value_or(written.org), user_.value_or(written.user),
                                     password_.value_or(written.password)};
    config_ = std::move(config);
    initialized_ = true;
    return std::nullopt;
}

std::string Database::login() const {
    return config_.auth ? config_.auth->org + ":" + config_.auth->user : std::string();
}

}  // namespace vorn::adbc
