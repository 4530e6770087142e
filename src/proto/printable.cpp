#include "proto/printable.hpp"

#include <algorithm>
#include <array>

namespace vorn::proto {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Sorted, disjoint, inclusive.
constexpr Range kNonPrintable[] = {
#include "proto/nonprintable_ranges.inc"
};

}  // namespace

bool is_printable(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7f) return true;
    if (code_point > 0x10FFFF) return false;
    const auto* it =
        std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), code_point,
                         [](char32_t cp, const Range& range) { return cp < range.first; });
    return it == std::begin(kNonPrintable) || code_point > std::prev(it)->last;
}

}  // namespace vorn::proto
