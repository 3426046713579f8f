// Binning of a drifting series for the Friedrich drift fit: the values x[0..n-2] (the
// "signal") are cut into r equal-count bins whose edges are their linear quantiles at
// k/r (pandas.qcut), and every bin contributes the mean of its signal values and the
// mean of the steps x[i+1] - x[i] that follow them (pandas' compensated group means).
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::features {

// Fills x_mean and y_mean with one point per bin that holds values, in bin order (bins
// whose either mean is NaN are left out).  Returns false, filling nothing, when the
// binning fails as qcut fails: equal bin edges for r >= 2 (a constant series, a series
// without signal values).  NaN signal values fall into no bin.  r >= 1.
bool friedrich_bin_means(const double* x, std::size_t n, std::size_t r, std::vector<double>& x_mean,
                         std::vector<double>& y_mean);

}  // namespace velmora::core::features
