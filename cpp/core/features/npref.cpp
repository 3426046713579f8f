/*
 * Computes means, spreads, quantiles and extreme positions with a fixed order of operations, so
 * that results are reproducible to the last bit. Sums go through pairwise_sum. Quantile and median
 * reorder a copy in the caller's `work` vector, leaving x untouched, and reject NaN before any
 * ordering step.
 */
#include "core/features/npref.hpp"

#include <algorithm>

namespace velmora::core::features::npref {

double sum(const double* x, std::size_t n) {
    return pairwise_sum(0, n, [x](std::size_t i) { return x[i]; });
}

double mean(const double* x, std::size_t n) {
    return sum(x, n) / static_cast<double>(n);
}

double var(const double* x, std::size_t n, double ddof) {
    const double m = mean(x, n);
    const double ss = pairwise_sum(0, n, [x, m](std::size_t i) {
        const double d = x[i] - m;
        return d * d;
    });
    double div = static_cast<double>(n) - ddof;
    // A ddof above n ends in a division by zero, not in a negative variance. With n = 1 and ddof =
    // 1 it is 0 / 0, hence NaN.
    if (div < 0.0) div = 0.0;
    return ss / div;
}

double std_dev(const double* x, std::size_t n, double ddof) {
    return std::sqrt(var(x, n, ddof));
}

void mean_std(const double* x, std::size_t n, double& m, double& s) {
    m = mean(x, n);
    const double mm = m;
    // The same squares and order as var with ddof 0, but the mean is computed once for both
    // results.
    const double ss = pairwise_sum(0, n, [x, mm](std::size_t i) {
        const double d = x[i] - mm;
        return d * d;
    });
    s = std::sqrt(ss / static_cast<double>(n));
}

bool has_nan(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) return true;
    }
    return false;
}

double quantile_sorted(const double* s, std::size_t n, double q) {
    const double h = static_cast<double>(n - 1) * q;
    std::size_t lo, hi;
    double gamma;
    if (h >= static_cast<double>(n - 1)) {
        // numpy points both neighbours at the last element (index -1) and measures the
        // weight from that -1.
        lo = hi = n - 1;
        // lo equals hi here, so for a finite value diff is 0 and the weight drops out: n = 5 and q
        // = 1 give h = 4, gamma = 5 and the last element. n = 1 also lands here for q = 0.
        gamma = h + 1.0;
    } else if (h < 0.0) {
        lo = hi = 0;
        gamma = h;
    } else {
        const double f = std::floor(h);
        lo = static_cast<std::size_t>(f);
        // In range, because h is below n - 1 in this branch and so lo is at most n - 2.
        hi = lo + 1;
        gamma = h - f;
    }
    const double a = s[lo], b = s[hi];
    const double diff = b - a;
    // Works from the nearer neighbour: a = 2, b = 4 and gamma = 0.75 give 4 - 2 * 0.25 = 3.5.
    if (gamma >= 0.5) return b - diff * (1.0 - gamma);
    return a + diff * gamma;
}

double quantile(const double* x, std::size_t n, double q, std::vector<double>& work) {
    // Must precede the sort, since NaN breaks the ordering std::sort relies on, and n = 0 would
    // wrap n - 1.
    if (n == 0 || has_nan(x, n)) return kNaN;
    work.assign(x, x + n);
    std::sort(work.begin(), work.end());
    return quantile_sorted(work.data(), n, q);
}

double median(const double* x, std::size_t n, std::vector<double>& work) {
    if (n == 0 || has_nan(x, n)) return kNaN;
    work.assign(x, x + n);
    const std::size_t h = n / 2;
    std::nth_element(work.begin(), work.begin() + h, work.end());
    const double upper = work[h];
    // Adding 0.0 turns a median of -0.0 into 0.0.
    if (n % 2 == 1) return (0.0 + upper) / 1.0;
    // nth_element leaves nothing larger than work[h] in front of it, so the lower middle value is
    // the maximum there: {4, 1, 3, 2} gives 3 and 2, median 2.5.
    const double lower = *std::max_element(work.begin(), work.begin() + h);
    return ((0.0 + lower) + upper) / 2.0;
}

std::size_t argmin(const double* x, std::size_t n) {
    std::size_t best = 0;
    double v = x[0];
    // Otherwise a later NaN would be returned in place of this first one.
    if (std::isnan(v)) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::isnan(x[i])) return i;
        // Strict, so the first of equal minima is kept.
        if (x[i] < v) {
            v = x[i];
            best = i;
        }
    }
    return best;
}

std::size_t argmax(const double* x, std::size_t n) {
    std::size_t best = 0;
    double v = x[0];
    if (std::isnan(v)) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::isnan(x[i])) return i;
        if (x[i] > v) {
            v = x[i];
            best = i;
        }
    }
    return best;
}

}  // namespace velmora::core::features::npref
