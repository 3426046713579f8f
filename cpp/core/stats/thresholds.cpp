#include "core/stats/thresholds.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/select.hpp"

namespace velmora::core::stats {

namespace {

std::vector<double> finite_values(const double* x, std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) v.push_back(x[i]);
    return v;
}

}  // namespace

using numeric::kNaN;

double otsu_threshold(const double* x, std::size_t n, std::size_t bins) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
    const double lo = *lo_it, hi = *hi_it;
    if (!(hi > lo) || bins < 2) return hi;
    const double width = (hi - lo) / static_cast<double>(bins);
    std::vector<double> count(bins, 0.0), total(bins, 0.0);
    for (double s : v) {
        std::size_t b = static_cast<std::size_t>((s - lo) / width);
        if (b >= bins) b = bins - 1;
        count[b] += 1.0;
        total[b] += s;
    }
    const double all_n = static_cast<double>(v.size());
    double all_sum = 0.0;
    for (double t : total) all_sum += t;
    double below_n = 0.0, below_sum = 0.0, best = -1.0, threshold = lo;
    for (std::size_t b = 0; b + 1 < bins; ++b) {
        below_n += count[b];
        below_sum += total[b];
        const double above_n = all_n - below_n;
        if (below_n == 0.0 || above_n == 0.0) continue;
        const double diff = below_sum / below_n - (all_sum - below_sum) / above_n;
        const double between = below_n * above_n * diff * diff;
        if (between > best) {
            best = between;
            threshold = lo + width * static_cast<double>(b + 1);
        }
    }
    return threshold;
}

double iqr_threshold(const double* x, std::size_t n, double k) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    const double q1 = numeric::quantile_select(v.data(), v.size(), 0.25);
    const double q3 = numeric::quantile_select(v.data(), v.size(), 0.75);
    return q3 + k * (q3 - q1);
}

double zscore_threshold(const double* x, std::size_t n, double k) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    double mean = 0.0;
    for (double s : v) mean += s;
    mean /= static_cast<double>(v.size());
    double ss = 0.0;
    for (double s : v) ss += (s - mean) * (s - mean);
    return mean + k * std::sqrt(ss / static_cast<double>(v.size()));
}

std::vector<char> far_above(const double* x, std::size_t n, double far) {
    std::vector<char> aside(n, 0);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) order.push_back(i);
    const std::size_t most = order.size() / 10;
    if (most == 0) return aside;
    // Scores with no spread of their own (a model that reproduces the series exactly scores
    // most rows 0, give or take rounding) have no scale to be far above: every non-zero
    // score, rounding included, would stand out, and the scale left would flag them all.
    {
        std::vector<double> v(order.size()), dev(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) v[i] = x[order[i]];
        const double mid = numeric::quantile_select(v.data(), v.size(), 0.5);
        double top = mid;
        for (std::size_t i = 0; i < v.size(); ++i) {
            top = std::max(top, v[i]);
            dev[i] = std::fabs(v[i] - mid);
        }
        const double mad = numeric::quantile_select(dev.data(), dev.size(), 0.5);
        if (!(mad > 1e-9 * (top - mid))) return aside;
    }
    std::sort(order.begin(), order.end(), [x](std::size_t a, std::size_t b) { return x[a] > x[b]; });
    // Sums of the kept scores, as deviations from a middle one (no cancellation).
    const double pivot = x[order[order.size() / 2]];
    double sum = 0.0, squares = 0.0;
    for (std::size_t i : order) {
        sum += x[i] - pivot;
        squares += (x[i] - pivot) * (x[i] - pivot);
    }
    // The k-th largest is tested against the scores below it; the largest k that passes
    // sets aside every score from the top down to it, so that a group of equal outliers
    // (a spike seen by every window holding it) does not hide its members from each other.
    std::size_t count = 0;
    for (std::size_t k = 0; k < most; ++k) {
        const double d = x[order[k]] - pivot;
        sum -= d;
        squares -= d * d;
        const double rest = static_cast<double>(order.size() - k - 1);
        const double mean = sum / rest;
        const double var = std::max(0.0, squares / rest - mean * mean);
        if (d > mean + far * std::sqrt(var)) count = k + 1;
    }
    for (std::size_t k = 0; k < count; ++k) aside[order[k]] = 1;
    return aside;
}

std::vector<double> without_outliers(const double* x, std::size_t n, double far) {
    const std::vector<char> aside = far_above(x, n, far);
    std::vector<double> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && !aside[i]) kept.push_back(x[i]);
    return kept;
}

}  // namespace velmora::core::stats
