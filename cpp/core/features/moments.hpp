// Moment and skewness measures of one series (population moments, divisor n).
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Central moment of order k (k >= 2) as scipy.stats.moment forms it: deviations from the
// mean raised by repeated squaring, then averaged.
double central_moment(const double* x, std::size_t n, long long k);

// Excess kurtosis m4 / m2^2 - 3 and skewness m3 / m2^1.5; NaN when m2 <= (1e-15 * mean)^2.
double kurtosis(const double* x, std::size_t n);
double skew(const double* x, std::size_t n);

// 3 * (mean - median) / std.
double pearson_skewness(const double* x, std::size_t n);

// median(x <= P3) + median(x >= P97) - 2 * median(x), with linear percentiles.
double g_skew(const double* x, std::size_t n);

// |mean - median| and max - min, for the symmetry test.
void symmetry_terms(const double* x, std::size_t n, double* mean_median_difference, double* max_min_difference);

// The Anderson-Darling statistic A^2 of x against a normal distribution with the mean and
// the sample standard deviation (divisor n - 1) of x.
double anderson_darling_statistic(const double* x, std::size_t n);

// log of the standard normal distribution function, accurate in both tails.
double log_ndtr(double a);

}  // namespace velmora::core::features
