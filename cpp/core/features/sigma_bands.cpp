/*
 * Measures how a series spreads around its mean or median: as shares of values inside or outside a
 * band, as ratios, and as quantiles of absolute deviations. The shares divide by the full n, so a
 * NaN value stays in the denominator although it passes no comparison. For the quantiles,
 * abs_deviations has to fill the vector before p_left sorts and reads it.
 */
#include "core/features/sigma_bands.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

namespace {

double share_within(const double* x, std::size_t n, double lower, double upper) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (lower <= x[i] && x[i] <= upper) ++count;
    }
    return static_cast<double>(count) / static_cast<double>(n);
}

}  // namespace

double ratio_beyond_r_sigma(const double* x, std::size_t n, double r) {
    double m, s;
    numeric::mean_std(x, n, m, s);
    const double limit = r * s;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(x[i] - m) > limit) ++count;
    }
    return static_cast<double>(count) / static_cast<double>(n);
}

double proportion_within_std_mean(const double* x, std::size_t n, double p) {
    double m, s;
    numeric::mean_std(x, n, m, s);
    return share_within(x, n, m - p * s, m + p * s);
}

double proportion_within_std_median(const double* x, std::size_t n, double p) {
    std::vector<double> work;
    const double mu = numeric::median(x, n, work);
    // The median call was handed this vector, so it is emptied before it collects the non-NaN
    // values.
    work.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) work.push_back(x[i]);
    }
    // Stays NaN when no value is left, which makes both band limits NaN and the share 0.
    double sig = numeric::kNaN;
    if (!work.empty()) {
        std::sort(work.begin(), work.end());
        const double iqr = numeric::quantile_sorted(work.data(), work.size(), 0.75) -
                           numeric::quantile_sorted(work.data(), work.size(), 0.25);
        // For 1 to 5 the quartiles are 2 and 4, so sig is about 1.48; with p = 1 the band around 3
        // holds 2, 3 and 4, a share of 0.6.
        sig = iqr / 1.35;
    }
    return share_within(x, n, mu - p * sig, mu + p * sig);
}

int large_standard_deviation(const double* x, std::size_t n, double r) {
    const double s = numeric::std_dev(x, n);
    // numpy's max and min: NaN when a value is NaN, else the first of equal extremes
    const double mn = numeric::amin(x, n), mx = numeric::amax(x, n);
    return s > r * (mx - mn) ? 1 : 0;
}

double high_low_mu(const double* x, std::size_t n) {
    const double mu = numeric::mean(x, n);
    std::vector<double> hi, lo;
    for (std::size_t i = 0; i < n; ++i) {
        // Values equal to the mean join neither side. For 1, 2, 6 the mean is 3 and the side means
        // are 6 and 1.5, giving 3 / 1.5 = 2.
        if (x[i] > mu)
            hi.push_back(x[i]);
        else if (x[i] < mu)
            lo.push_back(x[i]);
    }
    const double mhi = numeric::mean(hi.data(), hi.size());
    const double mlo = numeric::mean(lo.data(), lo.size());
    return (mhi - mu) / (mu - mlo);
}

void abs_deviations(const double* x, std::size_t n, std::vector<double>& out) {
    const double m = numeric::mean(x, n);
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(x[i] - m);
        // An infinite value makes the mean infinite and its own deviation NaN, so NaN can turn up
        // here even without one in x; the sort in p_left needs them gone.
        if (!std::isnan(d)) out.push_back(d);
    }
}

double p_left(const double* x, std::size_t n, std::vector<double>& dev, double q) {
    // Sorts the caller's vector in place, so the deviations no longer match the order of x
    // afterwards.
    std::sort(dev.begin(), dev.end());
    return numeric::quantile_sorted(dev.data(), dev.size(), q) / numeric::std_dev(x, n);
}

}  // namespace velmora::core::features
