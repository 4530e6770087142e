/*
 * Parses a filter spec of comma-separated directives, optionally followed by a slash and a message
 * pattern, and decides whether a record passes. A directive is a bare level (the default), a bare
 * target (allowed at Trace) or target=level. level_for picks the longest target matching on whole
 * :: segments, else the last default, else Off. enabled checks the record's level against that and
 * against any compiled pattern. Unparseable pieces go to the caller's invalid list and are
 * otherwise ignored.
 */
#include "session/log/log_filter.hpp"

#include "session/log/message_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vorn::session {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool valid_target(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
    });
}

// "a::b" matches "a::b" and "a::b::c", not "a::bc".
bool target_matches(std::string_view prefix, std::string_view target) {
    // substr clamps at the end, so a target shorter than the prefix simply fails this comparison.
    if (target.substr(0, prefix.size()) != prefix) return false;
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::optional<proto::LogLevel> parse_log_level(std::string_view text) {
    using L = proto::LogLevel;
    static constexpr std::pair<std::string_view, L> kNames[] = {
        {"off", L::Off},   {"error", L::Error}, {"warn", L::Warn},
        {"info", L::Info}, {"debug", L::Debug}, {"trace", L::Trace},
    };
    for (const auto& [name, level] : kNames) {
        if (iequals(text, name)) return level;
    }
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>& invalid) {
    LogFilter filter;
    std::string_view directives = text;
    // Everything after the first slash is the pattern, commas and further slashes included; a
    // pattern that fails to compile is reported with its slash and then filters nothing by
    // message.
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        directives = text.substr(0, slash);
        const auto pattern = text.substr(slash);
        filter.message_filter_ = MessagePattern::compile(pattern.substr(1));
        if (!filter.message_filter_) invalid.emplace_back(pattern);
    }
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        // With no comma, find gives npos and substr takes the rest; empty pieces from ",," or a
        // trailing comma are skipped below.
        const auto part = trim(directives.substr(0, comma));
        directives =
            comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level first, so a target spelled like a level, such as
            // "info", can only be given as info=<level>.
            if (auto level = parse_log_level(part)) {
                filter.directives_.push_back({std::nullopt, *level});
            } else if (valid_target(part)) {
                filter.directives_.push_back({std::string(part), proto::LogLevel::Trace});
            } else {
                invalid.emplace_back(part);
            }
            continue;
        }
        const auto target = trim(part.substr(0, eq));
        const auto level = parse_log_level(trim(part.substr(eq + 1)));
        // Rejects a second '=' as in "a=b=c", a malformed or empty target, and a level name that
        // fails the case-insensitive match.
        if (!level || !valid_target(target) || part.find('=', eq + 1) != std::string_view::npos) {
            invalid.emplace_back(part);
            continue;
        }
        filter.directives_.push_back({std::string(target), *level});
    }
    return filter;
}

void LogFilter::set_default(proto::LogLevel level) {
    // Removes every earlier default so the new one is the only one; targeted directives stay.
    std::erase_if(directives_, [](const Directive& d) { return !d.target; });
    directives_.push_back({std::nullopt, level});
}

proto::LogLevel LogFilter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    std::size_t best_len = 0;
    const Directive* fallback = nullptr;
    for (const auto& d : directives_) {
        if (!d.target) {
            fallback = &d;  // the last default wins
        } else if (target_matches(*d.target, target) && (!best || d.target->size() >= best_len)) {
            best = &d;
            best_len = d.target->size();
        }
    }
    if (best) return best->level;
    return fallback ? fallback->level : proto::LogLevel::Off;
}

bool LogFilter::enabled(proto::LogLevel level, std::string_view target,
                        std::string_view message) const {
    if (level == proto::LogLevel::Off) return false;
    // A record passes only if its level's numeric value is not above the limit's; an Off record
    // was refused above whatever the limit.
    if (static_cast<std::uint8_t>(level) > static_cast<std::uint8_t>(level_for(target))) {
        return false;
    }
    return !message_filter_ || message_filter_->found_in(message);
}

proto::LogLevel LogFilter::max_level() const {
    // The highest level any directive allows, Off with none; the message pattern does not lower
    // it.
    auto max = proto::LogLevel::Off;
    for (const auto& d : directives_) {
        if (static_cast<std::uint8_t>(d.level) > static_cast<std::uint8_t>(max)) max = d.level;
    }
    return max;
}

}  // namespace vorn::session
