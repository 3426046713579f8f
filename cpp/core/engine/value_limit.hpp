// The largest magnitude of a value the engine's models take.
//
// A fit adds up squares of the values (and of their differences, errors and products with
// exogenous columns) over its window and its seasons; the stationarity test that chooses
// the differences adds up the squares of partial sums, n^3 squares for n values.  With
// every value within 1e140 of zero, 4 n^3 (1e140)^2 stays below the largest double
// (1.8e308) for up to a billion values, so none of these sums overflows.  A larger
// reading (the largest double, which some systems write as a fault marker) would make
// them infinite and leave the model forecasting nonsense long after it: it is refused, as
// NaN and infinities are.
#pragma once

#include <cmath>

namespace velmora::core::engine {

inline constexpr double kLargestValue = 1.0e140;

// Whether v is finite and within kLargestValue of zero.
inline bool within_value_limit(double v) { return std::fabs(v) <= kLargestValue; }

}  // namespace velmora::core::engine
