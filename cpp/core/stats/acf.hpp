// Sums of lagged products of a centred series: the one kernel behind every
// autocorrelation estimate of the library (the sample autocorrelation and the seasonality
// test here, the autocovariance, autocorrelation and partial autocorrelation features).
//
// With xo = x - x̄ (x̄ numpy's mean of x), the lag-k sum is
//   s_k = sum_{t<n-k} xo_t xo_{t+k}
// summed front to back, one term at a time, from 0.0 (numeric::vec::lag_sums), so a value
// does not depend on how many lags are asked for at once.  The FFT route gives the same
// sums up to rounding in O(n log n).
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// s_0 .. s_maxlag of the centred series xo (maxlag < n), summed directly or through a
// zero-padded transform.
void lag_sums(const double* xo, std::size_t n, std::size_t maxlag, bool use_fft, double* out);

// Sample autocorrelation with the full-series mean and the full-series denominator:
//   acf(x, k) = s_k / s_0
// A lag at or beyond n has a zero numerator; an empty or constant series gives 0/0.
double acf(const double* x, std::size_t n, std::size_t k);

// The statistic of the autocorrelation seasonality test at lag ppy >= 1:
//   s = acf(1) + sum_{i=2}^{ppy-1} acf(i)^2
// (the lag-1 coefficient enters with its sign, later lags squared), and acf(ppy).
// The series must not be empty.
struct SeasonalityTerms {
    double s = 0.0;
    double acf_at_ppy = 0.0;
};
SeasonalityTerms seasonality_terms(const double* x, std::size_t n, std::size_t ppy);

}  // namespace velmora::core::stats
