// Whole-column scans over raw cell buffers.
#pragma once

#include <cstddef>

namespace velmora::core::frame {

// Number of NaN cells.
std::size_t count_nan(const double* x, std::size_t n);

}  // namespace velmora::core::frame
