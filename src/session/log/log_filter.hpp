// Which records the logger writes: a default level, per-target levels and an
// optional message filter, parsed from directives such as
// "warn,vorn_driver::v1=trace/Connected".
#pragma once

#include "proto/log.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::session {

class MessagePattern;

class LogFilter {
  public:
    struct Directive {
        std::optional<std::string> target;  // none: the default directive
        proto::LogLevel level;
    };

    // Parses comma-separated directives ("level", "target=level" or "target",
    // which allows everything), optionally followed by "/regex", which a record
    // passes if the regex matches anywhere in its message. Compiling and
    // matching are bounded in length, nesting, steps and memory, and neither
    // recurses on the stack, so no pattern or message can exhaust it. Unparsable
    // parts, and a regex the engine refuses (malformed, too long or too deeply
    // nested), are ignored and listed in invalid.
    static LogFilter parse(std::string_view text, std::vector<std::string>& invalid);

    // Replaces the default directive (or adds one).
    void set_default(proto::LogLevel level);

    // The most specific directive whose target is a module-path prefix of the
    // record's target decides; the default directive otherwise (Off if none).
    proto::LogLevel level_for(std::string_view target) const;
    bool enabled(proto::LogLevel level, std::string_view target, std::string_view message) const;
    // The most verbose level any directive allows.
    proto::LogLevel max_level() const;

    const std::vector<Directive>& directives() const { return directives_; }

  private:
    std::vector<Directive> directives_;
    // Shared: filters are copied, never changed.
    std::shared_ptr<const MessagePattern> message_filter_;
};

std::optional<proto::LogLevel> parse_log_level(std::string_view text);

}  // namespace vorn::session
