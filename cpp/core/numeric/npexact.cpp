/*
 * Computes reductions and order statistics whose arithmetic follows numpy's order of operations.
 * Sums, extremes and NaN searches go to the vec kernels, and the mean, variance and medians build
 * on the same buffered sums so that their rounding agrees. The functions ending in _sorted expect
 * ascending input with NaN last, as sorted_copy gives it, and so test only the last value for NaN;
 * median takes unsorted values and searches them all.
 */
#include "core/numeric/npexact.hpp"

#include "core/numeric/select.hpp"
#include "core/numeric/vectorized.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core::numeric {

double sum(const double* x, std::size_t n) { return vec::sum(x, n, kSumBuffer); }

double mean(const double* x, std::size_t n) {
    if (n == 0) return kNaN;
    return sum(x, n) / static_cast<double>(n);
}

void centre(const double* x, std::size_t n, double* out) { vec::subtract(x, n, mean(x, n), out); }

namespace {

// The sum of the squared deviations from m, in numpy's order.
double squared_deviations(const double* x, std::size_t n, double m) {
    return vec::sum_squared_deviations(x, n, m, kSumBuffer);
}

}  // namespace

double var(const double* x, std::size_t n, double ddof) {
    const double m = mean(x, n);
    const double ss = squared_deviations(x, n, m);
    double div = static_cast<double>(n) - ddof;
    // A ddof above n must not turn the variance negative: with div at 0 the result is NaN for ss =
    // 0 and +inf for a positive ss.
    if (div < 0.0) div = 0.0;
    return ss / div;
}

double std_dev(const double* x, std::size_t n, double ddof) { return std::sqrt(var(x, n, ddof)); }

void mean_std(const double* x, std::size_t n, double& m, double& s) {
    m = mean(x, n);
    s = std::sqrt(squared_deviations(x, n, m) / static_cast<double>(n));
}

void standardise(const double* x, std::size_t n, double mean, double sd, double* out) {
    // With sd 0, a value equal to the mean gives NaN and any other finite one an infinity.
    for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] - mean) / sd;
}

// The vector kernels keep numpy's NaN rules and return the first of equal extremes.
double amin(const double* x, std::size_t n) { return vec::amin(x, n); }
double amax(const double* x, std::size_t n) { return vec::amax(x, n); }
std::size_t argmin(const double* x, std::size_t n) { return vec::argmin(x, n); }
std::size_t argmax(const double* x, std::size_t n) { return vec::argmax(x, n); }

bool has_nan(const double* x, std::size_t n) { return vec::has_nan(x, n); }

std::size_t first_non_finite(const double* x, std::size_t n) {
    std::size_t i = 0;
    while (i < n && std::isfinite(x[i])) ++i;
    return i;
}

std::size_t count_nan(const double* x, std::size_t n) { return vec::count_nan(x, n); }

std::size_t count_zero(const double* x, std::size_t n) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += (x[i] == 0.0) ? 1 : 0;
    return c;
}

std::size_t copy_non_nan(const double* x, std::size_t n, double* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) out[k++] = x[i];
    return k;
}

std::size_t copy_non_zero(const double* x, std::size_t n, double* out) {
    std::size_t k = 0;
    // NaN differs from 0.0 and is kept; -0.0 equals it and is dropped.
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0) out[k++] = x[i];
    return k;
}

std::vector<double> sorted_copy(const double* x, std::size_t n) {
    std::vector<double> v(x, x + n);
    // NaN values go last, as numpy sorts them.
    auto mid = std::partition(v.begin(), v.end(), [](double a) { return !std::isnan(a); });
    // Comparing with NaN breaks the strict weak ordering std::sort requires, so the sort stops at
    // mid.
    std::sort(v.begin(), mid);
    return v;
}

double lerp(double a, double b, double t) {
    const double diff = b - a;
    // Working back from b makes t = 1 return a finite b exactly, where a + (b - a) could round to
    // something else.
    if (t >= 0.5) return b - diff * (1.0 - t);
    return a + diff * t;
}

double quantile_sorted(const double* sorted, std::size_t n, double q) {
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    const double last = static_cast<double>(n - 1);
    // For n = 5 and q = 0.3, h is about 1.2: lo = 1, hi = 2 and gamma about 0.2.
    const double h = last * q;
    std::size_t lo, hi;
    double gamma;
    if (!(h < last)) {
        // At or past the last value (or a NaN index): numpy points both neighbours at
        // index -1 and measures the weight from there.
        lo = hi = n - 1;
        // Both neighbours are the same value, so the weight changes nothing unless that value is
        // infinite: inf - inf makes the result NaN.
        gamma = h + 1.0;
    } else if (h < 0.0) {
        lo = hi = 0;
        gamma = h;
    } else {
        const double f = std::floor(h);
        lo = static_cast<std::size_t>(f);
        hi = lo + 1;
        gamma = h - f;
    }
    return lerp(sorted[lo], sorted[hi], gamma);
}

double percentile_sorted(const double* sorted, std::size_t n, double q) {
    return quantile_sorted(sorted, n, q / 100.0);
}

double percentile_nearest_sorted(const double* sorted, std::size_t n, double q) {
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    // For n = 6 and q = 50 this is 2.5, which rounds to the even rank 2; for n = 4 it is 1.5 and
    // also gives 2.
    const double virt = static_cast<double>(n - 1) * (q / 100.0);
    double idx = std::nearbyint(virt);  // the default rounding mode: half to even
    if (idx < 0.0) idx = 0.0;
    if (idx > static_cast<double>(n - 1)) idx = static_cast<double>(n - 1);
    return sorted[static_cast<std::size_t>(idx)];
}

double median_sorted(const double* sorted, std::size_t n) {
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    const std::size_t h = n / 2;
    if (n % 2 == 1) return mean(sorted + h, 1);
    return mean(sorted + h - 1, 2);
}

double median(const double* x, std::size_t n, std::vector<double>& work) {
    (void)work;  // selection keeps its own scratch space
    if (n == 0 || has_nan(x, n)) return kNaN;
    // Selection instead of a full sort: the middle value, and for an even count the one
    // below it.
    const std::size_t h = n / 2;
    if (n % 2 == 1) {
        double v = 0.0;
        order_stats(x, n, h, v, nullptr);
        return mean(&v, 1);
    }
    double pair[2] = {0.0, 0.0};
    // For n = 4 this fetches ranks 1 and 2 in one call.
    order_stats(x, n, h - 1, pair[0], &pair[1]);
    return mean(pair, 2);
}

double median(const double* x, std::size_t n) {
    std::vector<double> work;
    return median(x, n, work);
}

}  // namespace velmora::core::numeric
