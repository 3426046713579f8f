/*
 * Counts the NaN cells of a contiguous buffer in one pass; an empty buffer gives 0.
 */
#include "core/frame/cells.hpp"

#include <cmath>

namespace velmora::core::frame {

std::size_t count_nan(const double* x, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += std::isnan(x[i]) ? 1 : 0;
    return count;
}

}  // namespace velmora::core::frame
