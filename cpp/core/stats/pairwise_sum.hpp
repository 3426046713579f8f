// Summation in the order numpy uses for float64 reductions (np.sum, np.mean on a
// contiguous array): the reduction walks the data in buffers of 8192 values, adding
// each buffer's pairwise sum to a running total that starts at 0; a pairwise sum sums
// blocks of at most 128 values with eight interleaved accumulators and splits larger
// ranges in two at a multiple of eight.  Matching that order keeps our means and sums
// equal, bit for bit, to numpy's on the same data.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// The pairwise sum of x[0..n) (one buffer's worth of numpy's reduction).
double pairwise_sum(const double* x, std::size_t n);

// np.sum of a contiguous float64 array of n values.
double numpy_sum(const double* x, std::size_t n);

// numpy_sum(x, n) / n: np.mean (NaN for n == 0).
double numpy_mean(const double* x, std::size_t n);

}  // namespace velmora::core::stats
