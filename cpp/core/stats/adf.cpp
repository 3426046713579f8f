#include "core/stats/adf.hpp"

#include "core/numeric/dense.hpp"
#include "core/numeric/special.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::core::stats {

namespace {

// MacKinnon (1994), constant, one series: the statistic's range, the switch between the
// two polynomials, and the polynomials' coefficients (constant term first).
constexpr double kTauMax = 2.74;
constexpr double kTauMin = -18.83;
constexpr double kTauStar = -1.61;
constexpr double kSmallP[3] = {2.1659, 1.4412, 0.038269000000000004};
constexpr double kLargeP[4] = {1.7339, 0.9320200000000001, -0.12745, -0.010368};
// MacKinnon (2010), constant, one series: critical values at 1 %, 5 %, 10 % as
// polynomials in 1 / nobs (constant term first).
constexpr double kCritical[3][4] = {
    {-3.43035, -6.5393, -16.786, -79.433}, {-2.86154, -2.8903, -4.234, -40.04}, {-2.56677, -1.5384, -2.809, 0.0}};

// Horner's rule from the highest coefficient down, starting from 0 as numpy's polyval does.
template <std::size_t K>
double polyval_rising(const double (&c)[K], double x) {
    double y = 0.0;
    for (std::size_t i = K; i-- > 0;) y = y * x + c[i];
    return y;
}

// Relative size below which a pivot of R counts as collinear: far above the rank
// tolerance of a pseudo-inverse fit, so an accepted design has full rank there too.
constexpr double kCollinear = 1e-7;
// Two criteria closer than this (relative) may be ordered either way by rounding.
constexpr double kTie = 1e-9;

double column_norm(const double* c, std::size_t n) {
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(c[i]));
    if (scale == 0.0) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = c[i] / scale;
        s += v * v;
    }
    return scale * std::sqrt(s);
}

// Design of `rows` rows ending at the last difference: column `level_at` holds the level
// x_{t}, columns `lag_at + j - 1` the lagged differences dx_{t-j} (j = 1 .. lags), column
// `const_at` ones; y the differences dx_t.  Returns false when a column is (nearly)
// collinear with the ones before it after the factorisation.
struct Fit {
    std::vector<double> Z, y, rdiag, norms;
    std::size_t rows = 0, cols = 0;
};

Fit factorise(const double* x, std::size_t n, std::size_t lags, std::size_t const_at, std::size_t level_at,
              std::size_t lag_at) {
    const std::size_t m = n - 1;  // differences
    Fit f;
    f.rows = m - lags;
    f.cols = lags + 2;
    f.Z.assign(f.rows * f.cols, 0.0);
    f.y.resize(f.rows);
    for (std::size_t r = 0; r < f.rows; ++r) {
        const std::size_t t = lags + r;  // index of the difference dx_t = x[t+1] - x[t]
        f.y[r] = x[t + 1] - x[t];
        f.Z[const_at * f.rows + r] = 1.0;
        f.Z[level_at * f.rows + r] = x[t];
        for (std::size_t j = 1; j <= lags; ++j) f.Z[(lag_at + j - 1) * f.rows + r] = x[t - j + 1] - x[t - j];
    }
    f.norms.resize(f.cols);
    for (std::size_t c = 0; c < f.cols; ++c) f.norms[c] = column_norm(&f.Z[c * f.rows], f.rows);
    f.rdiag.resize(f.cols);
    numeric::householder_qr(f.Z.data(), f.rows, f.cols, f.y.data(), f.rdiag.data());
    return f;
}

bool full_rank(const Fit& f, std::size_t cols) {
    for (std::size_t c = 0; c < cols; ++c)
        if (!(std::fabs(f.rdiag[c]) > kCollinear * f.norms[c])) return false;
    return true;
}

// Residual sum of squares on the first `cols` columns.
double ssr_of(const Fit& f, std::size_t cols) {
    double s = 0.0;
    for (std::size_t i = cols; i < f.rows; ++i) s += f.y[i] * f.y[i];
    return s;
}

double aic_of(double ssr, double nobs, double k) {
    const double nobs2 = nobs / 2.0;
    const double llf = -nobs2 * std::log(2.0 * M_PI) - nobs2 * std::log(ssr / nobs) - nobs2;
    return -2.0 * llf + 2.0 * k;
}

}  // namespace

double mackinnon_p(double statistic, bool* clamped) {
    *clamped = true;
    if (statistic > kTauMax) return 1.0;
    if (statistic < kTauMin) return 0.0;
    *clamped = false;
    const double z = statistic <= kTauStar ? polyval_rising(kSmallP, statistic) : polyval_rising(kLargeP, statistic);
    return numeric::ndtr(z);
}

void mackinnon_critical(double nobs, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = polyval_rising(kCritical[i], 1.0 / nobs);
}

AdfResult adf_constant_aic(const double* x, std::size_t n) {
    AdfResult res;
    if (n < 2) return res;
    double lo = x[0], hi = x[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) return res;
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    if (lo == hi) return res;

    long long maxlag = static_cast<long long>(std::ceil(12.0 * std::pow(static_cast<double>(n) / 100.0, 1.0 / 4.0)));
    maxlag = std::min(static_cast<long long>(n / 2) - 2, maxlag);
    if (maxlag < 0) return res;
    const auto L = static_cast<std::size_t>(maxlag);

    // The search: columns const, level, lag 1 .. maxlag; candidate p uses the first p + 2.
    const Fit search = factorise(x, n, L, 0, 1, 2);
    if (!full_rank(search, search.cols)) return res;
    const double nobs = static_cast<double>(search.rows);
    double best = 0.0, second = 0.0;
    std::size_t best_p = 0;
    for (std::size_t p = 0; p <= L; ++p) {
        const double ssr = ssr_of(search, p + 2);
        if (!(ssr > 0.0)) return res;
        const double aic = aic_of(ssr, nobs, static_cast<double>(p + 2));
        if (p == 0 || aic < best) {
            if (p > 0) second = best;
            best = aic;
            best_p = p;
        } else if (p == 1 || aic < second) {
            second = aic;
        }
    }
    if (L > 0 && std::fabs(second - best) <= kTie * (1.0 + std::fabs(best))) return res;

    // The chosen lag on all the rows it allows: columns const, lags, level last, so the
    // level's t-value is read off the last pivot.
    const Fit fin = factorise(x, n, best_p, 0, best_p + 1, 1);
    if (!full_rank(fin, fin.cols)) return res;
    const std::size_t K = fin.cols;
    const double ssr = ssr_of(fin, K);
    if (!(ssr > 0.0) || fin.rows <= K) return res;
    const double sigma = std::sqrt(ssr / static_cast<double>(fin.rows - K));
    const double coef_scaled = fin.y[K - 1];  // R_KK * b
    res.statistic = (fin.rdiag[K - 1] < 0 ? -coef_scaled : coef_scaled) / sigma;
    if (!std::isfinite(res.statistic)) return res;
    res.p_value = mackinnon_p(res.statistic, &res.p_clamped);
    res.used_lag = static_cast<long long>(best_p);
    res.nobs = static_cast<long long>(fin.rows);
    mackinnon_critical(static_cast<double>(fin.rows), res.critical);
    res.ic_best = best;
    res.ok = true;
    return res;
}

}  // namespace velmora::core::stats
