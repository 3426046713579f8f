/*
 * Computes spread, shape and simple distribution fits of one series, mostly by combining the
 * shared numeric mean, deviation and median helpers.
 */
#include "core/features/dispersion.hpp"

#include "core/numeric/npexact.hpp"

#include <cmath>
#include <vector>

namespace velmora::core::features {

double median_abs_dev(const double* x, std::size_t n) {
    if (n == 0) return std::nan("");
    const double m = numeric::median(x, n);
    std::vector<double> dev(n);
    // Deviations go to a separate array, leaving x unchanged: {1, 2, 3, 4, 100} has median 3,
    // deviations 2, 1, 0, 1, 97 and result 1.
    for (std::size_t i = 0; i < n; ++i) dev[i] = std::fabs(x[i] - m);
    return numeric::median(dev.data(), n);
}

double small_kurtosis(const double* x, std::size_t n) {
    // Below 4 values a factor of the denominators, such as n - 3, can be zero.
    if (n < 4) return std::nan("");
    const double mean = numeric::mean(x, n);
    const double std = numeric::std_dev(x, n);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += std::pow((x[i] - mean) / std, 4.0);
    const double nn = static_cast<double>(n);
    const double c1 = (nn * (nn + 1.0)) / ((nn - 1.0) * (nn - 2.0) * (nn - 3.0));
    const double c2 = (3.0 * (nn - 1.0) * (nn - 1.0)) / ((nn - 2.0) * (nn - 3.0));
    return c1 * s - c2;
}

double coefficient_variation(const double* x, std::size_t n, double k) {
    // A negative mean with a fractional k makes the divisor NaN.
    return std::pow(numeric::std_dev(x, n), k) / std::pow(numeric::mean(x, n), k);
}

double mean_variance(const double* x, std::size_t n) { return numeric::std_dev(x, n) / numeric::mean(x, n); }

// True only above 1: v = 4 compares 4 > 2, v = 0.25 compares 0.25 > 0.5. A NaN gives 0.
int variance_larger_than_standard_deviation(double v) { return v > std::sqrt(v) ? 1 : 0; }

void fit_normal(const double* x, std::size_t n, double* loc, double* scale) {
    *loc = numeric::mean(x, n);
    *scale = std::sqrt(numeric::var(x, n));
}

void fit_uniform(const double* x, std::size_t n, double* loc, double* scale) {
    const double lo = numeric::amin(x, n);
    *loc = lo;
    *scale = numeric::amax(x, n) - lo;
}

// An empty series counts as finite.
bool all_finite(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

}  // namespace velmora::core::features
