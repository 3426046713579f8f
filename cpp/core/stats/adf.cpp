#include "core/stats/adf.hpp"

#include "core/numeric/dense.hpp"
#include "core/numeric/npexact.hpp"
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

// Squared relative pivot (the share of a centred column that the columns before it do
// not explain) below which the design counts as collinear, and share of the target's
// variation below which the residual counts as an exact fit: both far above the rounding
// of the cross products, so an accepted design has full rank in a pseudo-inverse fit too
// and its residual sums are not lost to cancellation.
constexpr double kCollinear = 1e-10;
constexpr double kExactFit = 1e-10;
// Two criteria closer than this (relative) may be ordered either way by rounding.
constexpr double kTie = 1e-9;

// The centred cross products of a regression of the differences on their own lags and
// the level, over the rows t = first .. m-1 (m differences):
//   variable 0 the target u_t, variables j = 1 .. lags the lagged differences u_{t-j},
//   variable lags+1 the level v_t,
// where u and v are the differences and the levels less a constant each (a constant
// changes nothing in a regression with an intercept, and keeps the sums small).  Every
// product is centred on its mean over the rows, which is the intercept's share.
//
// The lagged differences are one series shifted: the sum of u_{t-i} u_{t-j} over the rows
// is the sum of u_s u_{s-k}, k = j - i, over a window that moves by one value as i grows,
// so each lag distance costs one pass and each further pair two products.  The whole
// table costs about 2 n (lags + 1) products, where a factorisation of the design costs
// n (lags + 2)^2.
struct Moments {
    std::size_t vars = 0, rows = 0;
    std::vector<double> G;  // vars x vars, symmetric
    double& at(std::size_t i, std::size_t j) { return G[i * vars + j]; }
    double at(std::size_t i, std::size_t j) const { return G[i * vars + j]; }
};

Moments moments(const std::vector<double>& u, const std::vector<double>& v, std::size_t lags, std::size_t first) {
    const std::size_t m = u.size();
    Moments mo;
    mo.vars = lags + 2;
    mo.rows = m - first;
    mo.G.assign(mo.vars * mo.vars, 0.0);
    const std::size_t level = lags + 1, N = mo.rows;
    // sum over s = first - i .. m-1-i of u_s u_{s-k}, for every pair i <= j = i + k <= lags
    for (std::size_t k = 0; k <= lags; ++k) {
        double acc = numeric::dot4(&u[first], &u[first - k], N);
        mo.at(0, k) = acc;
        for (std::size_t i = 1; i + k <= lags; ++i) {
            acc += u[first - i] * u[first - i - k] - u[m - i] * u[m - i - k];
            mo.at(i, i + k) = acc;
        }
    }
    for (std::size_t j = 0; j <= lags; ++j) mo.at(j, level) = numeric::dot4(&v[first], &u[first - j], N);
    mo.at(level, level) = numeric::dot4(&v[first], &v[first], N);
    // column sums over the rows, for the intercept
    std::vector<double> sums(mo.vars);
    double su = 0.0;
    for (std::size_t s = first; s < m; ++s) su += u[s];
    sums[0] = su;
    for (std::size_t i = 1; i <= lags; ++i) {
        su += u[first - i] - u[m - i];
        sums[i] = su;
    }
    double sv = 0.0;
    for (std::size_t t = first; t < m; ++t) sv += v[t];
    sums[level] = sv;
    const double dn = static_cast<double>(N);
    for (std::size_t i = 0; i < mo.vars; ++i)
        for (std::size_t j = i; j < mo.vars; ++j) {
            const double c = mo.at(i, j) - sums[i] * sums[j] / dn;
            mo.at(i, j) = c;
            mo.at(j, i) = c;
        }
    return mo;
}

// The nested least-squares fits of the target (variable 0) on the first 1, 2, ... of
// `order`: a Cholesky factorisation of the correlation matrix of the centred variables.
// w[q] is the share of the target along the q-th column's new direction, so the residual
// sum of squares of the fit on the first q + 1 columns is yy (1 - w[0]^2 - ... - w[q]^2).
// False when a column is constant or (nearly) collinear with the ones before it.
struct Nested {
    std::vector<double> w;
    double yy = 0.0;  // the target's centred sum of squares
};

bool nested_fits(const Moments& mo, const std::vector<std::size_t>& order, Nested& out) {
    const std::size_t K = order.size();
    out.yy = mo.at(0, 0);
    if (!(out.yy > 0.0) || !std::isfinite(out.yy)) return false;
    std::vector<double> d(K);
    for (std::size_t q = 0; q < K; ++q) {
        const double g = mo.at(order[q], order[q]);
        if (!(g > 0.0) || !std::isfinite(g)) return false;
        d[q] = std::sqrt(g);
    }
    // L L' = D^-1 G D^-1 over `order`, row by row
    std::vector<double> L(K * K, 0.0);
    out.w.assign(K, 0.0);
    const double sy = std::sqrt(out.yy);
    for (std::size_t q = 0; q < K; ++q) {
        for (std::size_t r = 0; r <= q; ++r) {
            double s = mo.at(order[q], order[r]) / (d[q] * d[r]);
            for (std::size_t c = 0; c < r; ++c) s -= L[q * K + c] * L[r * K + c];
            if (r < q) {
                L[q * K + r] = s / L[r * K + r];
            } else {
                if (!(s > kCollinear)) return false;
                L[q * K + q] = std::sqrt(s);
            }
        }
        double s = mo.at(order[q], 0) / (d[q] * sy);
        for (std::size_t c = 0; c < q; ++c) s -= L[q * K + c] * out.w[c];
        out.w[q] = s / L[q * K + q];
    }
    return true;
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

    // differences and levels, each less its mean
    const std::size_t m = n - 1;
    std::vector<double> u(m), v(x, x + m);
    for (std::size_t t = 0; t < m; ++t) u[t] = x[t + 1] - x[t];
    const double mu = numeric::mean(u.data(), m), mv = numeric::mean(v.data(), m);
    for (std::size_t t = 0; t < m; ++t) {
        u[t] -= mu;
        v[t] -= mv;
    }

    // The search: every candidate on the rows with maxlag lagged differences, columns
    // level, lag 1 .. maxlag (and the intercept); candidate p uses the first p + 1.
    const Moments search = moments(u, v, L, L);
    std::vector<std::size_t> order{L + 1};
    for (std::size_t j = 1; j <= L; ++j) order.push_back(j);
    Nested fits;
    if (!nested_fits(search, order, fits)) return res;
    const double nobs = static_cast<double>(search.rows);
    double best = 0.0, second = 0.0, explained = 0.0, best_share = 0.0, least_share = 1.0;
    std::size_t best_p = 0;
    for (std::size_t p = 0; p <= L; ++p) {
        explained += fits.w[p] * fits.w[p];
        const double share = 1.0 - explained;  // residual share of the target's variation
        if (!(share > kExactFit)) return res;
        least_share = std::min(least_share, share);
        const double aic = aic_of(fits.yy * share, nobs, static_cast<double>(p + 2));
        if (p == 0 || aic < best) {
            if (p > 0) second = best;
            best = aic;
            best_p = p;
            best_share = share;
        } else if (p == 1 || aic < second) {
            second = aic;
        }
    }
    // The criteria carry the rounding of the cross products, magnified by the share of
    // the variation the fits explain: closer choices are left to the reference.
    const double rounding = nobs * 1e-13 * static_cast<double>(L + 2) / least_share;
    if (L > 0 && std::fabs(second - best) <= std::max(kTie * (1.0 + std::fabs(best)), rounding)) return res;

    // The chosen lag on all the rows it allows: columns lag 1 .. p, then the level, whose
    // t-value is its share of the target over the residual's scale.
    const Moments fin = moments(u, v, best_p, best_p);
    std::vector<std::size_t> fin_order;
    for (std::size_t j = 1; j <= best_p; ++j) fin_order.push_back(j);
    fin_order.push_back(best_p + 1);
    Nested f;
    if (!nested_fits(fin, fin_order, f)) return res;
    double share = 1.0;
    for (double w : f.w) share -= w * w;
    const std::size_t K = best_p + 2;  // with the intercept
    if (!(share > kExactFit) || fin.rows <= K) return res;
    const double scale = std::sqrt(share / static_cast<double>(fin.rows - K));
    res.statistic = f.w.back() / scale;
    if (!std::isfinite(res.statistic)) return res;
    res.p_value = mackinnon_p(res.statistic, &res.p_clamped);
    res.used_lag = static_cast<long long>(best_p);
    res.nobs = static_cast<long long>(fin.rows);
    mackinnon_critical(static_cast<double>(fin.rows), res.critical);
    res.ic_best = aic_of(fits.yy * best_share, nobs, static_cast<double>(best_p + 2));
    res.ok = true;
    return res;
}

}  // namespace velmora::core::stats
