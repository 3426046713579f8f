/*
 * Provides summation, spread, filtering and order statistics on plain double arrays. Means and
 * variances all pass through np_sum, so they share one rounding behaviour. The *_sorted functions
 * expect ascending input with NaN values at the end, the layout sorted_copy produces, and detect
 * NaN by looking at the last element alone. np_median takes unsorted data and selects from its own
 * copy.
 */
#include "core/features/npstats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::core::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's pairwise summation of a contiguous double array (the inner loop of
// np.add.reduce): below 8 values a running sum, up to 128 values eight interleaved
// accumulators, above that the halves (cut at a multiple of 8) summed recursively.
double pairwise(const double* a, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        const std::size_t end = n - (n % 8);
        for (; i < end; i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        // The accumulators are joined as a balanced tree, then the leftover values are added one
        // by one: 20 values fill the accumulators with 16 and leave 4. Changing this grouping
        // changes the last bits of the result.
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    // 200 values split into 96 and 104, not 100 and 100, so the left part leaves no remainder at
    // any depth.
    n2 -= n2 % 8;
    return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

}  // namespace

// Adding 0.0 matters from 8 values on, where the accumulators start from the data and an array of
// -0.0 would otherwise sum to -0.0.
double np_sum(const double* x, std::size_t n) { return 0.0 + pairwise(x, n); }

// Adds strictly front to back, so its last bits can differ from those of np_sum on the same data.
double sequential_sum(const double* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += x[i];
    return s;
}

double np_mean(const double* x, std::size_t n) {
    if (n == 0) return kNaN;
    return np_sum(x, n) / static_cast<double>(n);
}

double np_var(const double* x, std::size_t n) {
    if (n == 0) return kNaN;
    const double m = np_mean(x, n);
    // The squares need a buffer because np_sum reads a contiguous array.
    std::vector<double> sq(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - m;
        sq[i] = d * d;
    }
    return np_sum(sq.data(), n) / static_cast<double>(n);
}

double np_std(const double* x, std::size_t n) { return std::sqrt(np_var(x, n)); }

// Reads x[0] before the loop, so n must be at least 1. The loop starts at 0 again so that a NaN in
// first place is caught.
double np_min(const double* x, std::size_t n) {
    double m = x[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) return kNaN;
        if (x[i] < m) m = x[i];
    }
    return m;
}

double np_max(const double* x, std::size_t n) {
    double m = x[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) return kNaN;
        if (x[i] > m) m = x[i];
    }
    return m;
}

bool any_nan(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(x[i])) return true;
    return false;
}

std::size_t count_nan(const double* x, std::size_t n) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) c += std::isnan(x[i]) ? 1 : 0;
    return c;
}

// Keeps the original order and returns the number written. out needs room for n values when none
// is NaN; it may be x itself, since the write index never passes the read index.
std::size_t copy_non_nan(const double* x, std::size_t n, double* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) out[k++] = x[i];
    return k;
}

std::size_t copy_non_zero(const double* x, std::size_t n, double* out) {
    std::size_t k = 0;
    // NaN differs from 0.0 and is kept, while -0.0 compares equal to it and is dropped.
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0) out[k++] = x[i];
    return k;
}

std::vector<double> sorted_copy(const double* x, std::size_t n) {
    std::vector<double> v(x, x + n);
    // NaN values go last, as numpy sorts them.
    auto mid = std::partition(v.begin(), v.end(), [](double a) { return !std::isnan(a); });
    // Sorts only the numbers, because NaN would break the ordering std::sort needs.
    std::sort(v.begin(), mid);
    return v;
}

// Measures from the nearer end, so t = 1 returns b exactly for finite values, which a + diff * t
// may miss by rounding.
double np_lerp(double a, double b, double t) {
    const double diff = b - a;
    if (t >= 0.5) return b - diff * (1.0 - t);
    return a + diff * t;
}

double quantile_sorted(const double* sorted, std::size_t n, double q) {
    // n = 0 is tested first, as n - 1 would wrap.
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    const double virt = static_cast<double>(n - 1) * q;
    double prev = std::floor(virt);
    const double last = static_cast<double>(n - 1);
    double next = prev + 1.0;
    // The clamps keep both indices in range before the casts. With n = 5 and q = 1, virt is 4,
    // next falls from 5 to 4 and gamma is 0, giving the last element.
    if (prev > last) prev = last;
    if (prev < 0.0) prev = 0.0;
    if (next > last) next = last;
    if (next < 0.0) next = 0.0;
    const double gamma = virt - std::floor(virt);
    return np_lerp(sorted[static_cast<std::size_t>(prev)], sorted[static_cast<std::size_t>(next)], gamma);
}

double percentile_sorted(const double* sorted, std::size_t n, double q) {
    return quantile_sorted(sorted, n, q / 100.0);
}

double percentile_nearest_sorted(const double* sorted, std::size_t n, double q) {
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    const double virt = static_cast<double>(n - 1) * (q / 100.0);
    // Ties go to the even index: at q = 50, n = 4 gives 1.5 and index 2, while n = 6 gives 2.5 and
    // also index 2.
    double idx = std::nearbyint(virt);  // the default rounding mode: half to even
    if (idx < 0.0) idx = 0.0;
    if (idx > static_cast<double>(n - 1)) idx = static_cast<double>(n - 1);
    return sorted[static_cast<std::size_t>(idx)];
}

double median_sorted(const double* sorted, std::size_t n) {
    if (n == 0 || std::isnan(sorted[n - 1])) return kNaN;
    const std::size_t h = n / 2;
    // Even a single value goes through np_mean, which turns -0.0 into 0.0. For n = 5 it is index
    // 2; for n = 4 the next line averages indices 1 and 2.
    if (n % 2 == 1) return np_mean(sorted + h, 1);
    return np_mean(sorted + h - 1, 2);
}

double np_median(const double* x, std::size_t n) {
    // NaN must be ruled out before nth_element, which needs a consistent ordering.
    if (n == 0 || any_nan(x, n)) return kNaN;
    // Selection instead of a full sort: the middle value, and for an even count the
    // largest value below it.
    std::vector<double> v(x, x + n);
    const std::size_t h = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
    if (n % 2 == 1) return np_mean(&v[h], 1);
    // The lower value comes first, the order median_sorted passes them in: {7, 1, 5, 3} selects 5
    // at h = 2, finds 3 below it and returns 4.
    const double pair[2] = {*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h)), v[h]};
    return np_mean(pair, 2);
}

}  // namespace velmora::core::features
