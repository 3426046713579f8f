// Basic aggregates of one series: sums, means, trimmed and geometric means.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Sum of the squares x[i] * x[i], added one after the other from the first.
double abs_energy(const double* x, std::size_t n);

// numpy.sum(numpy.log(x)).
double sum_log(const double* x, std::size_t n);

// The mean of the values left after cutting `lowercut` values from each end of the sorted
// series (NaN values sort last); NaN when nothing is left.
double trimmed_mean(const double* x, std::size_t n, std::size_t lowercut);

// exp(mean(log(x))): zeros give 0, negative values NaN.
double geometric_mean(const double* x, std::size_t n);

}  // namespace velmora::core::features
