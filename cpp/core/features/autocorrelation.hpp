// Sample autocovariance, autocorrelation and partial autocorrelation of one series.
//
// Estimators (x̄ the mean, numpy's pairwise mean):
//   c_k  = (1/n)     sum_{t<n-k} (x_t - x̄)(x_{t+k} - x̄)   sample autocovariance
//   c*_k = (1/(n-k)) sum_{t<n-k} (x_t - x̄)(x_{t+k} - x̄)   adjusted autocovariance
//   r_k  = c_k / c_0                                        sample autocorrelation
// The sums are those of stats/acf.hpp (stats::lag_sums): direct sums cost O(n * lags),
// the FFT route costs O(n log n) and gives the same values up to rounding.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// c_0 .. c_maxlag (maxlag <= n - 1) into out, directly or through the FFT.
void autocovariance(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out);

// r_0 .. r_maxlag (maxlag <= n - 1) into out; all NaN past r_0 when c_0 is 0.
void autocorrelation(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out);

// The single-lag estimator sum_{t<n-lag}(x_t - x̄)(x_{t+lag} - x̄) / ((n - lag) * var): NaN
// when the population variance is within numpy.isclose's default tolerance of 0, and
// 0/0 = NaN when lag == n.  lag <= n.
double lag_autocorrelation(const double* x, std::size_t n, std::size_t lag);

// Partial autocorrelations at lags 0 .. maxlag by the Levinson-Durbin recursion over the
// adjusted autocovariances c*_0 .. c*_maxlag; out[0] = 1.  maxlag <= n - 1.
void pacf_levinson_durbin(const double* x, std::size_t n, std::size_t maxlag, double* out);

// The smallest lag k in 0 .. min(maxlag, n - 1) with r_k < e^-1, or 1 when none is
// (a NaN never qualifies).  n >= 1.
std::size_t autocorrelation_length(const double* x, std::size_t n, std::size_t maxlag);

}  // namespace velmora::core::features
