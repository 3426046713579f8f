/*
 * Stores the terms before adding them, since pairwise summation works on a whole array; a = 1, f =
 * 3 gives 4 / 4 = 1.
 */
#include "core/stats/smape.hpp"

#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::stats {

double smape_term_sum(const double* a, const double* f, std::size_t count) {
    std::vector<double> terms(count);
    for (std::size_t i = 0; i < count; ++i)
        terms[i] = (2.0 * std::fabs(f[i] - a[i])) / (std::fabs(a[i]) + std::fabs(f[i]));
    return numeric::sum(terms.data(), count);
}

}  // namespace velmora::core::stats
