#include "proto/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace vorn::proto {

void fatal(std::string_view text) {
    std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorn::proto
