// Where in a series an extreme or a share of the absolute mass lies, as a fraction of
// its length.  A NaN counts as more extreme than every number.  n >= 1 for all.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// index of the first minimum / maximum divided by n.
double first_location_of_minimum(const double* x, std::size_t n);
double first_location_of_maximum(const double* x, std::size_t n);
// 1 - j / n with j the index of the first minimum / maximum of the reversed series.
double last_location_of_minimum(const double* x, std::size_t n);
double last_location_of_maximum(const double* x, std::size_t n);

// The same four when x holds no NaN, found in one pass that also looks for NaN: false,
// with *out untouched, when x holds a NaN.
bool location_if_no_nan(const double* x, std::size_t n, bool maximum, bool last, double* out);

// (k + 1) / n for the first k at which the running sum of |x| divided by its total
// reaches q; NaN when the total is 0 or NaN, or when no position reaches q (q above 1).
double index_mass_quantile(const double* x, std::size_t n, double q);

}  // namespace velmora::core::features
