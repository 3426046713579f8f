// Element-wise transforms of a series: each writes n values to `out` (which may not
// alias `x`), element i of the result belonging to element i of the series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// z-scores (x - mean) / std with the population standard deviation; every element is
// NaN when all values are equal or when the series holds a NaN.
void z_score(const double* x, std::size_t n, double* out);

// artanh of each value clipped to [1e-8 - 1, 1 - 1e-8]; NaN stays NaN.
void fisher(const double* x, std::size_t n, double* out);

// Anscombe transform 2 * sqrt(v + 3/8).
void ans_combe(const double* x, std::size_t n, double* out);

// ln(v / (1 - v)), accurate near 0.5.
void logit(const double* x, std::size_t n, double* out);

// Box-Cox transform of each value floored at `floor` (values below it become it):
// ln(m) when |lambda| <= 0.01, else (exp(lambda * ln(m)) - 1) / lambda.
void box_cox(const double* x, std::size_t n, double lambda, double floor, double* out);

}  // namespace velmora::core::features
