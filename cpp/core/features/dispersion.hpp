// Dispersion and shape measures of one series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// numpy.median(|x - numpy.median(x)|): the raw median absolute deviation (NaN when empty).
double median_abs_dev(const double* x, std::size_t n);

// Small-sample kurtosis with the population standard deviation: c1 * S - c2, where S sums
// the standardised fourth powers one after the other.  Needs n >= 4 (NaN otherwise).
double small_kurtosis(const double* x, std::size_t n);

// std(x) ** k / mean(x) ** k, each factor raised separately.
double coefficient_variation(const double* x, std::size_t n, double k);

// std(x) / mean(x).
double mean_variance(const double* x, std::size_t n);

// 1 when the population variance v exceeds its square root, else 0.
int variance_larger_than_standard_deviation(double v);

// Maximum-likelihood fits: normal (mean, population std) and uniform (min, max - min).
void fit_normal(const double* x, std::size_t n, double* loc, double* scale);
void fit_uniform(const double* x, std::size_t n, double* loc, double* scale);

bool all_finite(const double* x, std::size_t n);

}  // namespace velmora::core::features
