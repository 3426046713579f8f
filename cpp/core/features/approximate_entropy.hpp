// Approximate entropy: how often runs of m values that stay within r of each other
// (Chebyshev distance, every pair compared, a template matching itself) still do so when
// extended by one value.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// |Phi(m+1) - Phi(m)| with Phi(k) = (1 / (n-k+1)) * sum_i ln(c_i), c_i the share of
// templates of length k within r of template i, the logarithms added in template order.
// Requires 1 <= m < n.
double approximate_entropy(const double* x, std::size_t n, std::size_t m, double r);

}  // namespace velmora::core::features
