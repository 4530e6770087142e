#include "proto/tag.hpp"

#include <algorithm>

namespace vorn::proto {

std::string tag_text(Tag tag) {
    if (tag == 0) return "0";
    std::string out;
    while (tag != 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(tag % 10)));
        tag /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace vorn::proto
