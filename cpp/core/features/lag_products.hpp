// Statistics built from products or differences of a series with shifted copies of
// itself.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// Mean over i < n - 2*lag of x[i+2lag] * x[i+lag] * x[i] (multiplied in that order).
// Requires 2*lag < n.
double c3(const double* x, std::size_t n, std::size_t lag);

// Mean over i < n - 2*lag of x[i+2lag]^2 * x[i+lag] - x[i+lag] * x[i]^2 (each product
// taken left to right).  Requires 2*lag < n.
double time_reversal_asymmetry(const double* x, std::size_t n, std::size_t lag);

// sqrt(sum of squared first differences), after z-normalising x when `normalize` by sd, its
// population standard deviation (numpy.std(x), computed by the caller); 0.0 when normalising
// a series whose deviation is 0.  n >= 1.
double cid_ce(const double* x, std::size_t n, bool normalize, double sd);

}  // namespace velmora::core::features
