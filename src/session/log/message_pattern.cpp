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
// A search's budget: enough for any ordinary pattern on a short message, and
// on a long one twice what it spends at most (4 per byte: \w+[@#] on SQL
// text). Spent, the share per byte costs about 10 ms on a message of 1 MiB,
// as long as writing out the record of a query that long.
constexpr std::uint64_t kBaseBudget = 1'000'000;
constexpr std::uint64_t kBudgetPerByte = 8;
// Matching backtracks on a heap of frames, not on the stack: these bound its
// depth and that heap (in KiB).
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 8 << 10;

struct FreeCompileContext {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

struct FreeMatchData {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// What one search has left. The engine's own step limit starts afresh at every
// starting point, and does not see a repeat of one character scanning ahead,
// so the search is metered here instead: the pattern is compiled with a
// callout before each item, and each callout pays one step plus the bytes the
// engine moved forward since the previous one.
struct SearchBudget {
    std::uint64_t left;
    std::size_t position = 0;
};

int spend(pcre2_callout_block* callout, void* data) {
    auto& budget = *static_cast<SearchBudget*>(data);
    const std::size_t position = callout->current_position;
    std::uint64_t cost = 1;
    if (position > budget.position) cost += position - budget.position;
    budget.position = position;
    if (cost > budget.left) return PCRE2_ERROR_MATCHLIMIT;  // ends the search
    budget.left -= cost;
    return 0;
}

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
    // any bytes. The callouts meter the search (SearchBudget).
    compiled->code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                        pattern.size(), PCRE2_NEVER_UTF | PCRE2_AUTO_CALLOUT,
                                        &error, &error_offset, compile_context.get()));
    compiled->match_context_.reset(pcre2_match_context_create(nullptr));
    if (!compiled->code_ || !compiled->match_context_) return nullptr;
    pcre2_set_depth_limit(compiled->match_context_.get(), kDepthLimit);
    pcre2_set_heap_limit(compiled->match_context_.get(), kHeapLimitKiB);
    return compiled;
}

bool MessagePattern::found_in(std::string_view message) const {
    // Per call, not shared: records are filtered on several threads at once,
    // and each search has a budget of its own. One pair of offsets suffices
    // whatever the pattern's groups.
    std::unique_ptr<pcre2_match_data, FreeMatchData> match_data(
        pcre2_match_data_create(1, nullptr));
    std::unique_ptr<pcre2_match_context, Free> match_context(
        pcre2_match_context_copy(match_context_.get()));
    if (!match_data || !match_context) return false;
    SearchBudget budget{kBaseBudget + kBudgetPerByte * message.size()};
    pcre2_set_callout(match_context.get(), &spend, &budget);
    // Any error (the budget spent, a limit reached, memory refused) is a
    // negative result: no match.
    return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(message.data()), message.size(), 0,
                       0, match_data.get(), match_context.get()) >= 0;
}

}  // namespace vorn::session
