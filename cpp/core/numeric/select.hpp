// Order statistics of an unsorted array without sorting it: the values that a sorted copy
// would hold at one rank and the next, found by selection.  For long arrays a sample of the
// values brackets the rank, one pass counts the values below the bracket and gathers those
// inside it, and only these are ordered; when the bracket misses (adversarial layouts) the
// whole array is selected instead.  The results are the sorted copy's values exactly.
#pragma once

#include <cstddef>

namespace velmora::core::numeric {

// x[0..n) holds no NaN; k < n.  at_k = sorted[k]; when next is not null and k + 1 < n,
// *next = sorted[k + 1].
void order_stats(const double* x, std::size_t n, std::size_t k, double& at_k, double* next);

// numpy.quantile(x, q) with the "linear" method (quantile_sorted of a sorted copy), by
// selection: NaN when x holds a NaN or n == 0.
double quantile_select(const double* x, std::size_t n, double q);

}  // namespace velmora::core::numeric
