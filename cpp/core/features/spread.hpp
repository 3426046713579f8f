// Value proportions, spread, amplitude and recurrence sums of one series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Shares of the values equal to zero / strictly positive (NaN values are neither).
double proportion_zero(const double* x, std::size_t n);
double proportion_positive(const double* x, std::size_t n);

// mean(|x - mean(x)|).
double mean_abs_dev(const double* x, std::size_t n);

// Share of the values strictly inside median +- (max - min) / 10.
double median_buffer_range_percentage(const double* x, std::size_t n);

// max(|x - median|) / median (the signed median).
double percent_amplitude(const double* x, std::size_t n);

// (median of the k largest - median of the k smallest) / 2, k = ceil(0.05 * n).
double amplitude(const double* x, std::size_t n);
// The same on x sorted ascending (NaN last).
double amplitude_sorted(const double* s, std::size_t n);

// Sums over the distinct values (numpy.unique) that occur at least twice: value times its
// count (every occurrence), or the value once.  Every distinct value enters the sum with
// its weight, 0 included (so a NaN, or an infinity met once, gives NaN).
double sum_of_reoccurring_data_points(const double* x, std::size_t n);
double sum_of_reoccurring_values(const double* x, std::size_t n);

}  // namespace velmora::core::features
