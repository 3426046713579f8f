// Percentile-ratio spread measures ("flux percentiles") of one series, with numpy's
// "nearest" percentile rule (ranks rounded half to even, no interpolation).
#pragma once

#include <cstddef>

namespace velmora::core::features {

// (P(upper) - P(lower)) / (P(95) - P(5)) for the central band [lower, upper] (per cent).
double flux_percentile_ratio(const double* x, std::size_t n, double lower, double upper);

// (P(95) - P(5)) / median.
double percent_difference_flux_percentile(const double* x, std::size_t n);

}  // namespace velmora::core::features
