#include "proto/io_error.hpp"

#include <fmt/format.h>

#include "proto/debug_text.hpp"

namespace vorn::proto {

std::string IoError::debug() const {
    const char* kind_name = kind == IoErrorKind::Eof        ? "UnexpectedEof"
                            : kind == IoErrorKind::TimedOut ? "TimedOut"
                                                            : "Other";
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name, debug_quote(text));
}

}  // namespace vorn::proto
