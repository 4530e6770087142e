// A context that is only a text: the causes of an I/O error, and the few
// decoding failures that have no kind of their own.
#pragma once

#include <string>

#include "proto/debug_text.hpp"

namespace vorn::proto {

struct ErrorText {
    std::string text;

    std::string display() const { return text; }
    std::string debug() const { return debug_quote(text); }
    friend bool operator==(const ErrorText&, const ErrorText&) = default;
};

}  // namespace vorn::proto
