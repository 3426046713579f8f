// Trend filters of a series in time order (positions 0 .. n-1 as abscissas): the
// running median over a centred window, the Theil-Sen slope, and the straight ends that
// replace the first and last half-windows of a smoothed series.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// Running median over the 2k + 1 values centred on each position: out[i] = median of
// x[i-k .. i+k] for i = k .. n-k-1, exactly numpy.median of that window (the middle
// value, as the count is odd).  A window holding a NaN gives NaN.  Positions outside
// that range are not written; nothing is written when 2k + 1 > n.  Each step replaces
// the value leaving the window by the one entering it in two heaps (the lower half and
// the upper half of the window), so a step costs O(log k).
void running_median(const double* x, std::size_t n, std::size_t k, double* out);

// Theil-Sen slope of y[0 .. n) against the positions 0 .. n-1: the median of the n(n-1)/2
// slopes (y[i] - y[j]) / (i - j), i > j, as numpy.median gives it (the mean of the two
// middle slopes for an even count).  NaN when a slope is NaN.  n >= 2.
double theil_sen_slope(const double* y, std::size_t n);

// The straight ends of a smoothed series, half = window / 2:
//   dst[j] = (j - half) * left + src[half]               for j = 0 .. half-1,
//   dst[n-half-1+j] = j * right + src[n-half-1]          for j = 1 .. half,
// where left and right are the Theil-Sen slopes of the first and of the last
// min(window, n) values of src; the right end is written after the left one (they
// overlap on short series).  Needs window >= 2, n >= 2 and n >= half + 1.  dst may be
// src: both slopes and anchors are read before anything is written.
struct EndSlopes {
    double left;
    double right;
};
EndSlopes end_slopes(const double* src, std::size_t n, std::size_t window);
void straight_ends(const double* src, std::size_t n, std::size_t window, const EndSlopes& slopes, double* dst);

// The median trend: the running median over `window` (= 2k + 1 values, k = window / 2)
// with straight ends over the same window.  With `integral`, the straight ends are
// truncated toward zero, as storing them into an integer series does (the medians of
// an integer series are whole already).  Needs what running_median and straight_ends
// need.
void median_trend(const double* x, std::size_t n, std::size_t window, bool integral, double* out);

}  // namespace velmora::core::stats
