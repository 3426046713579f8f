// Thresholds that split anomaly scores into normal and anomalous (a score above the
// threshold is anomalous).  Each is computed on the finite scores given (NaN and infinite
// values are left out) and is NaN when none is finite.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// Otsu's threshold: of `bins` equal-width bins over [min, max], the bin edge that
// maximises the between-class variance of the two sides.  Equal scores give their value.
double otsu_threshold(const double* x, std::size_t n, std::size_t bins = 256);

// Q3 + k * (Q3 - Q1), with numpy's linear percentiles.
double iqr_threshold(const double* x, std::size_t n, double k);

// mean + k * standard deviation (population).
double zscore_threshold(const double* x, std::size_t n, double k);

}  // namespace velmora::core::stats
