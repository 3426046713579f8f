// Change and cumulative-sum features of a series: end points, aggregates of the first
// and second differences, and the scaled range of the cumulative deviations.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Running sums from first to last: writes n values.
void cumsum(const double* x, std::size_t n, double* out);

// (x[n-1] - x[0]) / n.  n >= 1.
double rate_of_change(const double* x, std::size_t n);
// Sum of the first differences (pairwise order, as numpy sums them); 0 for n < 2.
double sum_of_change(const double* x, std::size_t n);
// Sum of the absolute first differences.
double absolute_sum_of_changes(const double* x, std::size_t n);
// Mean of the first differences; NaN for n < 2.
double mean_change(const double* x, std::size_t n);
// Mean of the absolute first differences; NaN for n < 2.
double mean_abs_change(const double* x, std::size_t n);
// Most frequent absolute first difference, the smallest among equally frequent ones; the
// NaN differences count as one value above every number.  NaN for n < 2.
double mode_abs_change(const double* x, std::size_t n);
// Mean over i = 1 .. n-2 of ((x[i-1] - 2 x[i]) + x[i+1]) / 2; NaN for n < 3.
double mean_second_derivative_central(const double* x, std::size_t n);
// max - min of the running sums of (x - mean) divided by n * std; NaN when any is NaN.
double rate_of_cumulative_sum(const double* x, std::size_t n);

}  // namespace velmora::core::features
