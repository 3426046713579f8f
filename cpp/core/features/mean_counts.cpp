/*
 * Counts values on one side of a threshold with the vectorized kernels; the two forms without a
 * mean argument compute it first, so a caller needing both counts can save a pass.
 */
#include "core/features/mean_counts.hpp"

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

std::size_t count_below(const double* x, std::size_t n, double mean) { return numeric::vec::count_below(x, n, mean); }

std::size_t count_above(const double* x, std::size_t n, double mean) { return numeric::vec::count_above(x, n, mean); }

std::size_t count_below_mean(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    return count_below(x, n, m);
}

std::size_t count_above_mean(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    return count_above(x, n, m);
}

}  // namespace velmora::core::features
