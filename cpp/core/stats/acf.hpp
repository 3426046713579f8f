// Sample autocorrelation with the full-series mean and the full-series denominator:
//   acf(x, k) = sum_{i=k}^{n-1} (x[i] - m)(x[i-k] - m) / sum_{i=0}^{n-1} (x[i] - m)^2
// with m numpy's mean of x.  Both sums run front to back, one term at a time, so the
// value does not depend on how the work is split.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// Numerator and denominator of acf for one lag, kept apart so that callers can tell an
// empty series (both exactly zero, nothing summed) from a constant one.
struct AcfTerms {
    double numerator = 0.0;
    double denominator = 0.0;
};

// Sums for lag k >= 0 around the mean m.  A lag at or beyond n gives a zero numerator.
AcfTerms acf_terms(const double* x, std::size_t n, std::size_t k, double m);

// The numerator alone (the denominator does not depend on the lag).
double acf_numerator(const double* x, std::size_t n, std::size_t k, double m);
double acf_denominator(const double* x, std::size_t n, double m);

// The statistic of the autocorrelation seasonality test at lag ppy >= 1:
//   s = acf(1) + sum_{i=2}^{ppy-1} acf(i)^2
// (the lag-1 coefficient enters with its sign, later lags squared), and |acf(ppy)|.
// The series must not be empty.
struct SeasonalityTerms {
    double s = 0.0;
    double acf_at_ppy = 0.0;
};
SeasonalityTerms seasonality_terms(const double* x, std::size_t n, std::size_t ppy);

}  // namespace velmora::core::stats
