// First differences and the constant-series check used by the differencing order search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::stats {

// out[i] = x[i+1] - x[i] for i < n - 1 (nothing for n < 2).
void first_differences(const double* x, std::size_t n, double* out);
// The same for 64-bit integers, wrapping on overflow as numpy's int64 arithmetic does.
void first_differences(const std::int64_t* x, std::size_t n, std::int64_t* out);

// Whether every value equals x[0] (n >= 1); a NaN equals nothing, itself included.
bool all_equal_first(const double* x, std::size_t n);

}  // namespace velmora::core::stats
