/*
 * Gives shares of zero and positive values, spreads around the mean or median, amplitudes, and
 * sums over repeated values. amplitude sorts a copy and passes it to amplitude_sorted, which a
 * caller with sorted values can use directly. The two reoccurring sums share weighted_distinct_sum
 * and differ only in whether a value is weighted by its count.
 */
#include "core/features/spread.hpp"

#include "core/features/repetition.hpp"
#include "core/numeric/distinct.hpp"
#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::core::features {

double proportion_zero(const double* x, std::size_t n) {
    std::size_t k = 0;
    // -0.0 compares equal to 0.0 and counts as zero; NaN does not count but stays in the
    // denominator.
    for (std::size_t i = 0; i < n; ++i) k += (x[i] == 0.0) ? 1 : 0;
    return static_cast<double>(k) / static_cast<double>(n);
}

double proportion_positive(const double* x, std::size_t n) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) k += (x[i] > 0.0) ? 1 : 0;
    return static_cast<double>(k) / static_cast<double>(n);
}

double mean_abs_dev(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = std::fabs(x[i] - m);
    return numeric::mean(d.data(), n);
}

double median_buffer_range_percentage(const double* x, std::size_t n) {
    const double median = numeric::median(x, n);
    const double amp = (numeric::amax(x, n) - numeric::amin(x, n)) / 10.0;
    const double lo = median - amp, hi = median + amp;
    std::size_t k = 0;
    // Both limits are strict: for 1 to 11 the median is 6 and amp is 1, so only 6 qualifies and
    // the share is 1 / 11. A constant series has amp 0 and gives 0.
    for (std::size_t i = 0; i < n; ++i) k += (x[i] > lo && x[i] < hi) ? 1 : 0;
    return static_cast<double>(k) / static_cast<double>(n);
}

double percent_amplitude(const double* x, std::size_t n) {
    const double median = numeric::median(x, n);
    double best = std::fabs(x[0] - median);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(x[i] - median);
        // d > best is false for NaN and would skip it, so NaN is caught here and becomes the
        // result.
        if (std::isnan(d)) {
            best = d;
            break;
        }
        if (d > best) best = d;
    }
    // The sign of the median carries over: -4, -2, -1 has a largest deviation of 2 and gives 2 /
    // -2 = -1.
    return best / median;
}

double amplitude(const double* x, std::size_t n) {
    std::vector<double> s = numeric::sorted_copy(x, n);
    return amplitude_sorted(s.data(), n);
}

double amplitude_sorted(const double* s, std::size_t n) {
    // Takes the outer 5 % at each end, rounded up. For 1 to 50 that is ceil(2.5) = 3 values, whose
    // medians are 49 and 2, so the amplitude is 23.5; up to 20 values it comes down to half the
    // range.
    std::size_t k = static_cast<std::size_t>(std::ceil(0.05 * static_cast<double>(n)));
    k = std::min(std::max<std::size_t>(k, 1), n);
    const double top = numeric::median_sorted(s + (n - k), k);
    const double bottom = numeric::median_sorted(s, k);
    return (top - bottom) / 2.0;
}

namespace {

double weighted_distinct_sum(const double* x, std::size_t n, bool each_occurrence) {
    if (!numeric::has_nan(x, n)) return numeric::reoccurring_sum(x, n, each_occurrence);  // by hashing
    DistinctValues d = distinct_values(x, n);
    const std::size_t k = d.values.size();
    std::vector<double> products(k);
    for (std::size_t g = 0; g < k; ++g) {
        // A value seen once adds 0, an infinity too; a NaN kept in the series (all of them
        // are one distinct value here) makes the sum NaN.
        const double v = d.values[g];
        if (d.counts[g] < 2) {
            products[g] = std::isnan(v) ? v : 0.0;
            continue;
        }
        // For 2, 2, 3, 5, 5, 5 the products are 4, 0, 15 with each_occurrence (sum 19) and 2, 0, 5
        // without it (sum 7).
        products[g] = (each_occurrence ? static_cast<double>(d.counts[g]) : 1.0) * v;
    }
    return numeric::sum(products.data(), k);
}

}  // namespace

double sum_of_reoccurring_data_points(const double* x, std::size_t n) { return weighted_distinct_sum(x, n, true); }

double sum_of_reoccurring_values(const double* x, std::size_t n) { return weighted_distinct_sum(x, n, false); }

}  // namespace velmora::core::features
