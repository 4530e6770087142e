// Which code points the quoted-string form writes as they are.
#pragma once

namespace vorn::proto {

// False for controls (C0 and C1), format characters such as U+00AD, line
// and paragraph separators, spaces other than U+0020, surrogates, private
// use and unassigned code points, as Python's str.isprintable decides.
bool is_printable(char32_t code_point);

}  // namespace vorn::proto
