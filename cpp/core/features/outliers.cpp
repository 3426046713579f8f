/*
 * Computes statistics of the values strictly between two mirrored percentiles, and two transforms
 * of std over mean. Both outlier tests go through inner_values, which keeps an impossible
 * percentage (false, answered with NaN) apart from an empty selection (true, passed on to the mean
 * or std). The burstiness functions need no selection and work from one mean and std pair.
 */
#include "core/features/outliers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

namespace {

// The values strictly inside the two percentiles, in series order; false when the
// percentiles cannot be taken (a percentage outside [0, 100]).
bool inner_values(const double* x, std::size_t n, double per, std::vector<double>& inner) {
    const double ql = per / 100.0, qh = (100.0 - per) / 100.0;
    // Written as a negated conjunction so that a NaN per, which fails each comparison, is rejected
    // too.
    if (!(ql >= 0.0 && ql <= 1.0 && qh >= 0.0 && qh <= 1.0)) return false;
    inner.clear();
    if (numeric::has_nan(x, n)) return true;  // NaN percentiles: nothing qualifies
    std::vector<double> sorted(x, x + n);
    // std::sort needs a strict weak ordering, which NaN breaks, so the NaN exit above must stay
    // ahead of it.
    std::sort(sorted.begin(), sorted.end());
    const double lo = numeric::quantile_sorted(sorted.data(), n, ql);
    const double hi = numeric::quantile_sorted(sorted.data(), n, qh);
    for (std::size_t i = 0; i < n; ++i) {
        // For 0, 1, ..., 10 and per = 10 the limits are 1 and 9, and the strict tests keep 2 to 8.
        if (x[i] > lo && x[i] < hi) inner.push_back(x[i]);
    }
    return true;
}

}  // namespace

double mean_outlier_test(const double* x, std::size_t n, double per) {
    std::vector<double> inner;
    if (!inner_values(x, n, per, inner)) return numeric::kNaN;
    return numeric::mean(inner.data(), inner.size());
}

double std_outlier_test(const double* x, std::size_t n, double per) {
    std::vector<double> inner;
    if (!inner_values(x, n, per, inner)) return numeric::kNaN;
    return numeric::std_dev(inner.data(), inner.size()) / numeric::std_dev(x, n);
}

double burstiness(const double* x, std::size_t n) {
    double m, s;
    numeric::mean_std(x, n, m, s);
    const double r = s / m;
    return (r - 1.0) / (r + 1.0);
}

double improved_burstiness(const double* x, std::size_t n) {
    double m, s;
    numeric::mean_std(x, n, m, s);
    const double r = s / m;
    const double a = std::sqrt(static_cast<double>(n) + 1.0);
    const double b = std::sqrt(static_cast<double>(n) - 1.0);
    return (a * r - b) / ((a - 2.0) * r + b);
}

}  // namespace velmora::core::features
