// ConnectionGetInfo: what the driver says about itself, as the stream of one
// batch that ADBC defines (info_name uint32, info_value dense union).
#pragma once

#include <cstddef>
#include <cstdint>

#include "adbc/adbc_api.hpp"

namespace vorn::adbc {

// Every code this driver knows when `codes` is null or empty, else those of
// `codes` it knows, in their order (the others are left out). Fills `out`,
// which holds no live stream. Throws std::bad_alloc.
void export_driver_info(const std::uint32_t* codes, std::size_t count, int adbc_version,
                        ArrowArrayStream* out);

}  // namespace vorn::adbc
