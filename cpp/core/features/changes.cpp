/*
 * Reduces a series to single numbers built from neighbouring differences or from a running sum;
 * cumsum alone writes an array. The two difference sums share one vectorised kernel, with a flag
 * selecting absolute values, and the two means divide those sums by n - 1. No state is kept
 * between calls.
 */
#include "core/features/changes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

void cumsum(const double* x, std::size_t n, double* out) {
    double c = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Starting from x[0] instead of adding it to 0.0 keeps the sign of a leading -0.0.
        c = (i == 0) ? x[0] : c + x[i];
        out[i] = c;
    }
}

// Divides by n, not by the n - 1 steps: {1, 3, 7} gives 6 / 3 = 2, while mean_change gives 3.
double rate_of_change(const double* x, std::size_t n) { return (x[n - 1] - x[0]) / static_cast<double>(n); }

double sum_of_change(const double* x, std::size_t n) {
    return numeric::vec::sum_changes(x, n, false, numeric::kSumBuffer);
}

double absolute_sum_of_changes(const double* x, std::size_t n) {
    return numeric::vec::sum_changes(x, n, true, numeric::kSumBuffer);
}

double mean_change(const double* x, std::size_t n) {
    if (n < 2) return numeric::kNaN;
    return sum_of_change(x, n) / static_cast<double>(n - 1);
}

double mean_abs_change(const double* x, std::size_t n) {
    if (n < 2) return numeric::kNaN;
    return absolute_sum_of_changes(x, n) / static_cast<double>(n - 1);
}

double mode_abs_change(const double* x, std::size_t n) {
    if (n < 2) return numeric::kNaN;
    std::vector<double> a(n - 1);
    std::size_t nan_count = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        a[i] = std::fabs(x[i + 1] - x[i]);
        if (std::isnan(a[i])) ++nan_count;
    }
    // NaN sorts last; runs of equal values are counted in ascending order, so the first
    // run of the largest count is the smallest modal value.
    std::sort(a.begin(), a.end(), [](double u, double v) { return u < v || (!std::isnan(u) && std::isnan(v)); });
    // The NaNs sit at the end, so the first m entries are numbers and == can delimit the runs; a
    // NaN never equals itself.
    const std::size_t m = a.size() - nan_count;
    double best = numeric::kNaN;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < m;) {
        std::size_t j = i + 1;
        while (j < m && a[j] == a[i]) ++j;
        // Strictly greater, so a tie keeps the earlier run: sorted 1, 1, 2, 2 yields 1.
        if (j - i > best_count) {
            best_count = j - i;
            best = a[i];
        }
        i = j;
    }
    // A tie between the NaNs and a number goes to the number.
    if (nan_count > best_count) best = numeric::kNaN;
    return best;
}

double mean_second_derivative_central(const double* x, std::size_t n) {
    // Also keeps the unsigned n - 2 from wrapping or being zero.
    if (n < 3) return numeric::kNaN;
    const double s =
        numeric::sum_of(1, n - 2, [x](std::size_t i) { return ((x[i - 1] - 2.0 * x[i]) + x[i + 1]) / 2.0; });
    return s / static_cast<double>(n - 2);
}

double rate_of_cumulative_sum(const double* x, std::size_t n) {
    if (n == 0) return numeric::kNaN;
    double m, sd;
    numeric::mean_std(x, n, m, sd);
    const double scale = static_cast<double>(n) * sd;
    double c = 0.0, lo = 0.0, hi = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        c = (i == 0) ? (x[0] - m) : c + (x[i] - m);
        const double s = c / scale;
        // Must leave here: comparisons with NaN are false, so lo and hi would silently skip it.
        if (std::isnan(s)) return numeric::kNaN;
        if (i == 0 || s < lo) lo = s;
        if (i == 0 || s > hi) hi = s;
    }
    return hi - lo;
}

}  // namespace velmora::core::features
