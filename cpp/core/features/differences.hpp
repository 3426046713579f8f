// Difference and quantization transforms of a series (plain first differences are
// stats::first_differences).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::features {

// Relative first differences: r[0] = 0 and r[i] = (v[i] - v[i-1]) / v[i-1], where v is x
// with every value of magnitude at most `floor` replaced by +`floor`, clipped to
// [-1e8, 1e8].  A NaN value is missing data: its own element and the next are NaN (a
// NaN first value gives a NaN first element).  Writes n values.
void relative_differencing(const double* x, std::size_t n, double floor, double* out);

// Quantization: level k (k = 0 .. levels-1) is the linear quantile of the non-NaN values
// at probability k / levels; each value gets the index of the nearest level, the lowest
// index among equal distances, index 0 for a NaN value.  Writes n indices.  levels >= 1.
void quantize(const double* x, std::size_t n, std::int64_t levels, std::int64_t* out);

}  // namespace velmora::core::features
