/*
 * Scores the roughness of a series as a ratio of base-10 logarithms, from path length against
 * reach or from slope reversals.
 */
#include "core/features/fractal.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

double katz_fd(const double* x, std::size_t n) {
    const std::size_t steps = n - 1;
    std::vector<double> dists(steps);
    for (std::size_t i = 0; i < steps; ++i) dists[i] = std::fabs(x[i + 1] - x[i]);
    const double ll = numeric::sum(dists.data(), steps);
    const double ln = std::log10(ll / numeric::mean(dists.data(), steps));
    double d = std::fabs(x[1] - x[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const double v = std::fabs(x[i] - x[0]);
        // NaN fails the > test below, so without this exit it would be skipped rather than
        // returned.
        if (std::isnan(v)) {
            d = v;
            break;
        }
        if (v > d) d = v;
    }
    return ln / (ln + std::log10(d / ll));
}

double petrosian_fd(const double* x, std::size_t n) {
    std::size_t changes = 0;
    // Written as i + 2 < n because n - 2 would wrap for n = 1.
    for (std::size_t i = 1; i + 2 < n; ++i) {
        const double prev = x[i] - x[i - 1];
        const double cur = x[i + 1] - x[i];
        if (cur * prev < 0.0) ++changes;
    }
    const double dn = static_cast<double>(n);
    const double l = std::log10(dn);
    // 0, 1, 0, 1, 0 counts two reversals: 0.699 / (0.699 - 0.064), about 1.10.
    return l / (l + std::log10(dn / (dn + 0.4 * static_cast<double>(changes))));
}

}  // namespace velmora::core::features
