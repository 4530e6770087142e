// Type ids of the columns the tests declare, as the wire writes them.
#pragma once

#include <cstdint>

#include "proto/logical_type.hpp"

namespace vorn::proto::testing {

namespace type_ids {
constexpr std::uint32_t kBool = 0, kU8 = 2, kI32 = 5, kI64 = 7, kU64 = 8, kF64 = 10, kPoint = 81,
                        kText = 100;
}  // namespace type_ids

inline LogicalType type(std::uint32_t id) {
    return *from_type_id(id);
}

}  // namespace vorn::proto::testing
