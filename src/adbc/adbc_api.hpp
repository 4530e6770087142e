// The ADBC ABI as this driver includes it: the vendored header after the
// project's own Arrow C data interface (the same structs under the same
// guards), so either may come first in a file.
#pragma once

#include "adbc/third_party/adbc.h"
#include "arrow/c_data_interface.hpp"
