// The log target of the whole session driver.
#pragma once

#include <string_view>

namespace vorn::session {

inline constexpr std::string_view kLogTarget = "vorn_driver::v1";

}  // namespace vorn::session
