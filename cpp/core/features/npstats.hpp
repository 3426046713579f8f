// Reductions and order statistics that give, bit for bit, what numpy's own routines
// give on a one-dimensional contiguous float64 array: the pairwise summation behind
// numpy.sum/mean/var/std, the two-sided linear interpolation of numpy.quantile and
// numpy.percentile, the half-to-even "nearest" rank, and numpy.median.  The feature
// kernels build on these so that a feature agrees with the library call that defines it.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::features {

// numpy.sum of x[0..n): 0.0 plus numpy's pairwise sum (blocks of eight accumulators up to
// 128 values, halving above).  0.0 for n == 0.
double np_sum(const double* x, std::size_t n);

// Plain running sum from the first value to the last, starting at 0 (Python's built-in sum).
double sequential_sum(const double* x, std::size_t n);

// numpy.mean: np_sum / n (NaN for n == 0).
double np_mean(const double* x, std::size_t n);

// numpy.var with ddof 0: mean, deviations, their squares summed pairwise, divided by n.
double np_var(const double* x, std::size_t n);

// numpy.std with ddof 0: sqrt(np_var).
double np_std(const double* x, std::size_t n);

// numpy.min / numpy.max: NaN when any value is NaN.  Callers guarantee n >= 1.
double np_min(const double* x, std::size_t n);
double np_max(const double* x, std::size_t n);

bool any_nan(const double* x, std::size_t n);
std::size_t count_nan(const double* x, std::size_t n);

// Copies of x holding only the values that are not NaN / not zero, order kept.
// Return the number of values written to out (out must hold n values).
std::size_t copy_non_nan(const double* x, std::size_t n, double* out);
std::size_t copy_non_zero(const double* x, std::size_t n, double* out);

// x sorted ascending, NaN values last (numpy's sort order).
std::vector<double> sorted_copy(const double* x, std::size_t n);

// numpy's interpolation a + (b - a) * t, or b - (b - a) * (1 - t) when t >= 0.5.
double np_lerp(double a, double b, double t);

// numpy.quantile(x, q) with the default linear method, on values already sorted
// ascending (NaN last).  NaN when the sorted values hold a NaN.  n >= 1.
double quantile_sorted(const double* sorted, std::size_t n, double q);

// numpy.percentile(x, q) (q in per cent): the fraction q / 100 first, then as above.
double percentile_sorted(const double* sorted, std::size_t n, double q);

// numpy.percentile(x, q, method="nearest") on sorted values: the value at rank
// round-half-to-even((n - 1) * (q / 100)).  NaN when the values hold a NaN.  n >= 1.
double percentile_nearest_sorted(const double* sorted, std::size_t n, double q);

// numpy.median on sorted values: the middle value or the mean of the two middle values;
// NaN when the values hold a NaN or n == 0.
double median_sorted(const double* sorted, std::size_t n);

// numpy.median of unsorted values (sorts a copy).
double np_median(const double* x, std::size_t n);

}  // namespace velmora::core::features
