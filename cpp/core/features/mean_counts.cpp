#include "core/features/mean_counts.hpp"

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

std::size_t count_below_mean(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += (x[i] < m) ? 1 : 0;
    return k;
}

std::size_t count_above_mean(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += (x[i] > m) ? 1 : 0;
    return k;
}

}  // namespace velmora::core::features
