// Outlier-dependence tests (statistics of the values strictly inside two percentiles)
// and burstiness (transforms of the coefficient of variation).  n >= 1 for all.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Mean of the values strictly between the `per`-th and the (100 - per)-th percentile;
// NaN when none lies there, when the series holds a NaN, or when a percentage falls
// outside [0, 100].
double mean_outlier_test(const double* x, std::size_t n, double per);
// Standard deviation of those values divided by the standard deviation of the series.
double std_outlier_test(const double* x, std::size_t n, double per);

// (r - 1) / (r + 1) with r = std / mean.
double burstiness(const double* x, std::size_t n);
// (sqrt(n+1) r - sqrt(n-1)) / ((sqrt(n+1) - 2) r + sqrt(n-1)) with r = std / mean.
double improved_burstiness(const double* x, std::size_t n);

}  // namespace velmora::core::features
