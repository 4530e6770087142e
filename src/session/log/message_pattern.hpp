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

    // Whether the pattern matches anywhere in message. A search that would spend more than its
    // budget, or need more backtracking depth or memory than the limits, counts as no match: a
    // filter selects records, and one it cannot decide is left out rather than stalling the
    // logging thread. The budget (a million, and 8 per byte of the message) counts the pattern
    // items tried and the bytes scanned ahead, over the whole search: a pattern that scans ahead
    // from every starting point (a*[xy]) costs time linear in the message's length, not
    // quadratic. Not counted: a one-character repeat that fails short of its minimum count
    // ([a-z]{500}), at most that count per starting point.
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
