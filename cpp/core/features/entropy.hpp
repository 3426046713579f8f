// Entropies of the delay embedding of a series and of a spectrum.
//
// Delay vector t (t = 0 .. rows-1, rows = n - (order-1)*delay):
//   x[t], x[t+delay], ..., x[t+(order-1)*delay].
// Every Shannon entropy here takes 0 * log 0 = 0: a zero probability adds nothing, so a
// zero-power bin or a zero singular value leaves the entropy finite.
#pragma once

#include <cstddef>

namespace velmora::core::features {

// -sum p_k log2 p_k over k < count (summed pairwise, as numpy sums), a p_k of 0 adding
// nothing; NaN when any p_k is NaN.  A single p of 1 gives -0.0.
double shannon_bits(const double* p, std::size_t count);

// Permutation entropy in bits (not normalised): the ordinal pattern of each delay vector
// (the indices that sort it ascending, equal values ranked by position) coded as
// sum_k pi[k] * order^k, the patterns counted, their shares taken in ascending order of
// code.  Requires order >= 2, delay >= 1, (order-1)*delay < n.
double permutation_entropy(const double* x, std::size_t n, std::size_t order, std::size_t delay);

// Singular values of the rows x order delay matrix, min(rows, order) of them in
// descending order, into sv (one-sided Jacobi: accurate also for the small ones).
// Returns their count.  Same requirements as permutation_entropy.
std::size_t delay_singular_values(const double* x, std::size_t n, std::size_t order, std::size_t delay, double* sv);

// SVD entropy in bits (not normalised): the singular values divided by their plain
// sequential sum, then shannon_bits.  NaN when the values sum to 0.
double svd_entropy(const double* x, std::size_t n, std::size_t order, std::size_t delay);

}  // namespace velmora::core::features
