// Runs and crossings of a series: longest strikes around the mean, crossings of the
// mean and the median, flat spots of a ten-bin histogram and outlying windows.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Length of the longest run of neighbouring values >= mean (above) or <= mean (below);
// 0 for fewer than two values and when no value qualifies (a NaN mean, or a mean that
// rounding puts beyond every value).
long long longest_strike_above_mean(const double* x, std::size_t n);
long long longest_strike_below_mean(const double* x, std::size_t n);

// Number of neighbouring pairs whose flags x <= midline differ (midline the mean or the
// median); a NaN value and a NaN midline give the flag false.
long long mean_crossing_points(const double* x, std::size_t n);
long long median_crossing_points(const double* x, std::size_t n);

// The three mean-relative counts above for a mean already computed (numeric::mean of x):
// 0 = longest strike at or above, 1 = longest strike at or below, 2 = mean crossings.
long long mean_relative_count(const double* x, std::size_t n, double mean, int which);

// Longest run of neighbouring values in the same one of ten equal-width bins over the
// value range (right-closed bins, the lowest edge widened by 0.1 % of the range); a NaN
// value forms a run of its own.  Returns false when the bins cannot be laid out (no
// finite range: no value, an infinite value, or edges that coincide).  n >= 1.
bool flat_spots(const double* x, std::size_t n, long long& result);

// Share of the n - consecutive + 1 windows of `consecutive` neighbouring values that lie
// wholly outside [mean - 2 std, mean + 2 std].  Requires 1 <= n and consecutive <= n;
// consecutive <= 0 counts no window.
double outlier_segment_count(const double* x, std::size_t n, long long consecutive);

}  // namespace velmora::core::features
