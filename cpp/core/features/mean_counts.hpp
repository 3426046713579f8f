// Counts of the values lying strictly below or above the mean of one series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

std::size_t count_below_mean(const double* x, std::size_t n);
std::size_t count_above_mean(const double* x, std::size_t n);

// The same against a mean already computed (numeric::mean of x).
std::size_t count_below(const double* x, std::size_t n, double mean);
std::size_t count_above(const double* x, std::size_t n, double mean);

}  // namespace velmora::core::features
