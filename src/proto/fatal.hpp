// Broken internal invariants of the protocol core: programming errors with
// fixed texts, not error values. They end the process after printing the text.
#pragma once

#include <string_view>

namespace vorn::proto {

[[noreturn]] void fatal(std::string_view text);

}  // namespace vorn::proto
