#include "core/features/moments.hpp"

#include "core/numeric/npexact.hpp"
#include "core/numeric/special.hpp"
#include "core/numeric/vectorized.hpp"

#include <cfloat>
#include <cmath>
#include <vector>

namespace velmora::core::features {

namespace {

constexpr double kZeroSpread = 1e-15;  // relative to the mean

// Deviations from a given mean raised to the power k by repeated squaring.
double moment_about(const double* x, std::size_t n, long long k, double mean) {
    std::vector<long long> steps{k};
    long long cur = k;
    while (cur > 2) {
        cur = (cur % 2) ? (cur - 1) / 2 : cur / 2;
        steps.push_back(cur);
    }
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        double v = (steps.back() == 1) ? d : d * d;
        for (std::size_t j = steps.size() - 1; j-- > 0;) {
            v = v * v;
            if (steps[j] % 2) v *= d;
        }
        s[i] = v;
    }
    return numeric::mean(s.data(), n);
}

}  // namespace

double central_moment(const double* x, std::size_t n, long long k) {
    return moment_about(x, n, k, numeric::mean(x, n));
}

namespace {

// The second and the k-th (3 or 4) central moments, each the mean of the powers that
// moment_about forms ((d * d) * d, (d * d) * (d * d)), summed as they are computed; false when
// the spread is nil against the mean (the moments then say nothing of the shape).  n >= 1.
bool spread_moments(const double* x, std::size_t n, int k, double& m2, double& mk) {
    const double mean = numeric::mean(x, n);
    const double count = static_cast<double>(n);
    m2 = numeric::vec::sum_deviation_powers(x, n, mean, 2, numeric::kSumBuffer) / count;
    mk = numeric::vec::sum_deviation_powers(x, n, mean, k, numeric::kSumBuffer) / count;
    const double tol = kZeroSpread * mean;
    return !(m2 <= tol * tol);
}

}  // namespace

double kurtosis(const double* x, std::size_t n) {
    double m2, m4;
    if (!spread_moments(x, n, 4, m2, m4)) return numeric::kNaN;
    return m4 / (m2 * m2) - 3.0;
}

double skew(const double* x, std::size_t n) {
    double m2, m3;
    if (!spread_moments(x, n, 3, m2, m3)) return numeric::kNaN;
    return m3 / std::pow(m2, 1.5);
}

double pearson_skewness(const double* x, std::size_t n) {
    const double mean = numeric::mean(x, n);
    const double median = numeric::median(x, n);
    return 3.0 * (mean - median) / numeric::std_dev(x, n);
}

double g_skew(const double* x, std::size_t n) {
    std::vector<double> s = numeric::sorted_copy(x, n);
    const double median = numeric::median_sorted(s.data(), n);
    const double f3 = numeric::percentile_sorted(s.data(), n, 3.0);
    const double f97 = numeric::percentile_sorted(s.data(), n, 97.0);
    // The tails, still sorted: the values <= f3 and the values >= f97.
    std::vector<double> low, high;
    for (double v : s) {
        if (v <= f3) low.push_back(v);
        if (v >= f97) high.push_back(v);
    }
    return numeric::median_sorted(low.data(), low.size()) + numeric::median_sorted(high.data(), high.size()) -
           2.0 * median;
}

void symmetry_terms(const double* x, std::size_t n, double* mean_median_difference, double* max_min_difference) {
    *mean_median_difference = std::fabs(numeric::mean(x, n) - numeric::median(x, n));
    *max_min_difference = numeric::amax(x, n) - numeric::amin(x, n);
}

double log_ndtr(double a) {
    if (a > 6.0) return -numeric::ndtr(-a);  // log(1 - t) ~ -t
    if (a > -20.0) return std::log(numeric::ndtr(a));
    // Asymptotic series of the far lower tail.
    const double log_lhs = -0.5 * a * a - std::log(-a) - 0.5 * std::log(2.0 * M_PI);
    double last_total = 0.0, rhs = 1.0, numerator = 1.0, denom_factor = 1.0;
    const double denom_cons = 1.0 / (a * a);
    long sign = 1, i = 0;
    while (std::fabs(last_total - rhs) > DBL_EPSILON) {
        i += 1;
        last_total = rhs;
        sign = -sign;
        denom_factor *= denom_cons;
        numerator *= static_cast<double>(2 * i - 1);
        rhs += static_cast<double>(sign) * numerator * denom_factor;
    }
    return log_lhs + std::log(rhs);
}

double anderson_darling_statistic(const double* x, std::size_t n) {
    std::vector<double> y = numeric::sorted_copy(x, n);
    const double mean = numeric::mean(x, n);
    std::vector<double> sq(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        sq[i] = d * d;
    }
    const double s = std::sqrt(numeric::sum(sq.data(), n) / static_cast<double>(n - 1));
    const double nn = static_cast<double>(n);
    std::vector<double> logcdf(n), logsf(n), terms(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = (y[i] - mean) / s;
        logcdf[i] = log_ndtr(w);
        logsf[i] = log_ndtr(-w);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double c = (2.0 * static_cast<double>(i + 1) - 1.0) / nn;
        terms[i] = c * (logcdf[i] + logsf[n - 1 - i]);
    }
    return -nn - numeric::sum(terms.data(), n);
}

}  // namespace velmora::core::features
