// How the values of a series lie around its centre, in standard deviations or in the
// robust sigma IQR / 1.35.  n >= 1 for all; mean and std are numpy's (std population).
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::features {

// Share of values with |x - mean| > r * std (strict).
double ratio_beyond_r_sigma(const double* x, std::size_t n, double r);

// Share of values within [mean - p std, mean + p std] (both edges inclusive).
double proportion_within_std_mean(const double* x, std::size_t n, double p);

// Share of values within [median - p sigma, median + p sigma], sigma the interquartile
// range of the non-NaN values divided by 1.35.
double proportion_within_std_median(const double* x, std::size_t n, double p);

// 1 when std > r * (max - min) (strict), else 0; a NaN anywhere gives 0.
int large_standard_deviation(const double* x, std::size_t n, double r);

// (mean of the values above the mean - mean) / (mean - mean of the values below it).
double high_low_mu(const double* x, std::size_t n);

// The absolute deviations |x - mean| without their NaN values, for the quantile step of
// p_left (which checks its level against them before computing).
void abs_deviations(const double* x, std::size_t n, std::vector<double>& out);
// The level-q linear quantile of the deviations divided by std(x); q in [0, 1] and
// `dev` non-empty.
double p_left(const double* x, std::size_t n, std::vector<double>& dev, double q);

}  // namespace velmora::core::features
