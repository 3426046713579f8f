/*
 * Computes simple aggregates over n contiguous values; the logarithms go through a temporary array
 * so that the numeric helpers do the adding.
 */
#include "core/features/aggregates.hpp"

#include "core/numeric/npexact.hpp"

#include <cmath>
#include <vector>

namespace velmora::core::features {

double abs_energy(const double* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += x[i] * x[i];
    return s;
}

double sum_log(const double* x, std::size_t n) {
    std::vector<double> logs(n);
    for (std::size_t i = 0; i < n; ++i) logs[i] = std::log(x[i]);
    return numeric::sum(logs.data(), n);
}

double trimmed_mean(const double* x, std::size_t n, std::size_t lowercut) {
    // Also keeps the unsigned n - 2 * lowercut from wrapping: with n = 5, a cut of 2 leaves one
    // value, a cut of 3 none.
    if (2 * lowercut >= n) return std::nan("");
    std::vector<double> s = numeric::sorted_copy(x, n);
    return numeric::mean(s.data() + lowercut, n - 2 * lowercut);
}

double geometric_mean(const double* x, std::size_t n) {
    std::vector<double> logs(n);
    for (std::size_t i = 0; i < n; ++i) logs[i] = std::log(x[i]);
    return std::exp(numeric::mean(logs.data(), n));
}

}  // namespace velmora::core::features
