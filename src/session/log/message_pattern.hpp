// A log message filter's regex: Perl-compatible syntax, compiled and matched
// by PCRE2 in byte mode, so that a message need not be valid UTF-8.
#pragma once

#include <memory>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace vorn::session {

class MessagePattern {
  public:
    // Null if the engine refuses the pattern: malformed, longer than 64 KiB or
    // nested deeper than 250 groups.
    static std::unique_ptr<const MessagePattern> compile(std::string_view pattern);

    // Whether the pattern matches anywhere in message. A match that would take
    // more steps, backtracking depth or memory than the limits counts as none:
    // a filter selects records, and one it cannot decide is left out rather
    // than stalling the logging thread. The step limit holds per starting
    // point: a pattern that scans ahead from each one (a*[xy]) still takes
    // time quadratic in the message's length.
    bool found_in(std::string_view message) const;

  private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
        void operator()(pcre2_real_match_context_8* context) const;
    };

    MessagePattern() = default;

    std::unique_ptr<pcre2_real_code_8, Free> code_;
    std::unique_ptr<pcre2_real_match_context_8, Free> match_context_;  // the limits
};

}  // namespace vorn::session
