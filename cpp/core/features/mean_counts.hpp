// Counts of the values lying strictly below or above the mean of one series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

std::size_t count_below_mean(const double* x, std::size_t n);
std::size_t count_above_mean(const double* x, std::size_t n);

}  // namespace velmora::core::features
