// Fractal dimensions of a series (base-10 logarithms; IEEE rules for 0/0, x/0, log 0).
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Katz: with L the curve length (sum of |first differences|), a its mean step and d the
// largest |x[i] - x[0]| over i >= 1: log10(L/a) / (log10(L/a) + log10(d/L)).  n >= 2.
double katz_fd(const double* x, std::size_t n);

// Petrosian: log10(n) / (log10(n) + log10(n / (n + 0.4 * s))), s the number of i in
// 1 .. n-3 with diff[i] * diff[i-1] < 0 (the last pair of differences is not examined).
// n >= 1.
double petrosian_fd(const double* x, std::size_t n);

}  // namespace velmora::core::features
