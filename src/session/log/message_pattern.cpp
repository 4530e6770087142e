#include "session/log/message_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>

namespace vorn::session {

namespace {

// Compiling takes memory and time in proportion to the pattern's length, and
// stack in proportion to its nesting.
constexpr std::size_t kMaxPatternLength = 64 << 10;
constexpr std::uint32_t kMaxNesting = 250;
// Matching backtracks on a heap of frames, not on the stack: these bound its
// steps, its depth and that heap (in KiB).
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 8 << 10;

struct FreeCompileContext {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

struct FreeMatchData {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

void MessagePattern::Free::operator()(pcre2_code* code) const {
    pcre2_code_free(code);
}

void MessagePattern::Free::operator()(pcre2_match_context* context) const {
    pcre2_match_context_free(context);
}

std::unique_ptr<const MessagePattern> MessagePattern::compile(std::string_view pattern) {
    std::unique_ptr<pcre2_compile_context, FreeCompileContext> compile_context(
        pcre2_compile_context_create(nullptr));
    if (!compile_context) return nullptr;
    pcre2_set_max_pattern_length(compile_context.get(), kMaxPatternLength);
    pcre2_set_parens_nest_limit(compile_context.get(), kMaxNesting);

    std::unique_ptr<MessagePattern> compiled(new MessagePattern);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    // Byte mode, and "(*UTF)" in the pattern may not leave it: a message is
    // any bytes.
    compiled->code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                        pattern.size(), PCRE2_NEVER_UTF, &error, &error_offset,
                                        compile_context.get()));
    compiled->match_context_.reset(pcre2_match_context_create(nullptr));
    if (!compiled->code_ || !compiled->match_context_) return nullptr;
    pcre2_set_match_limit(compiled->match_context_.get(), kMatchLimit);
    pcre2_set_depth_limit(compiled->match_context_.get(), kDepthLimit);
    pcre2_set_heap_limit(compiled->match_context_.get(), kHeapLimitKiB);
    return compiled;
}

bool MessagePattern::found_in(std::string_view message) const {
    // Per call, not shared: records are filtered on several threads at once.
    // One pair of offsets suffices whatever the pattern's groups.
    std::unique_ptr<pcre2_match_data, FreeMatchData> match_data(
        pcre2_match_data_create(1, nullptr));
    if (!match_data) return false;
    // Any error (a limit reached, memory refused) is a negative result: no match.
    return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(message.data()), message.size(), 0,
                       0, match_data.get(), match_context_.get()) >= 0;
}

}  // namespace vorn::session
