#include "core/engine/arima_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "core/numeric/dense.hpp"
#include "core/numeric/quasi_newton.hpp"
#include "core/stats/differencing.hpp"

namespace velmora::core::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Pi = 1.8378770664093453;

// Parameter values far out on the tanh scale only flatten the likelihood; keeping the
// partial autocorrelations within +-(1 - 1e-6) keeps the state covariance solvable.
inline double bounded_tanh(double x) {
    const double t = std::tanh(x);
    return std::clamp(t, -0.999999, 0.999999);
}

void split_params(const double* x, int p, int q, std::vector<double>& phi, std::vector<double>& theta) {
    phi.assign(static_cast<std::size_t>(p), 0.0);
    theta.assign(static_cast<std::size_t>(q), 0.0);
    if (p > 0) partial_to_coefficients(x, p, phi.data());
    if (q > 0) {
        partial_to_coefficients(x + p, q, theta.data());
        // 1 + theta1 z + ... invertible <=> 1 - c1 z - ... stationary with theta = -c.
        for (double& t : theta) t = -t;
    }
}

// Buffers of the objectives, kept between the evaluations of one fit: the optimiser makes
// hundreds of them.
struct Scratch {
    ArmaFilter filter;
    std::vector<double> phi, theta, a, M, v, kv, K, w, g, diag;
};

// Conditional sum of squares objective of an ARMA(p, q) on a fixed series e.
double css_objective(Scratch& sc, const std::vector<double>& e, int p, int q, const double* x,
                     std::vector<double>& eps) {
    std::vector<double>&phi = sc.phi, &theta = sc.theta;
    split_params(x, p, q, phi, theta);
    const std::size_t n = e.size();
    const std::size_t start = static_cast<std::size_t>(p);
    if (n <= start + 1) return kInf;
    eps.assign(n, 0.0);
    double ss = 0.0;
    for (std::size_t t = start; t < n; ++t) {
        double v = e[t];
        for (int i = 0; i < p; ++i) v -= phi[static_cast<std::size_t>(i)] * e[t - 1 - static_cast<std::size_t>(i)];
        for (int j = 0; j < q; ++j)
            if (t >= static_cast<std::size_t>(j) + 1)
                v -= theta[static_cast<std::size_t>(j)] * eps[t - 1 - static_cast<std::size_t>(j)];
        eps[t] = v;
        ss += v * v;
    }
    const double m = static_cast<double>(n - start);
    if (!(ss > 0.0)) return -690.0;  // an exact fit: log of a variance of 1e-300
    // Per observation, so that the optimiser's tolerances mean the same for any length.
    return std::log(ss / m);
}

struct Concentrated {
    double objective = kInf;  // n log sigma2 + sum log F
    double sigma2 = 0.0;
    std::vector<double> beta;
};

// Series longer than this filter the likelihood with the rank-one covariance recursion;
// shorter ones, cheap either way, with the whole covariance.
constexpr std::size_t kRankOneFrom = 500;

// Exact likelihood of the regression with ARMA errors, beta by GLS and the innovation
// variance concentrated out (k = 0: of y itself).
//
// The filter starts from the stationary covariance P1, for which T P1 T' + RR' = P1, so
// every change P(t+1) - P(t) has rank one: m(t) w(t) w(t)'.  With f = P(t)[0][0] and
// k = T P(t) e1 (all the filter needs) the change carries on as
//   f' = f + m w0^2,  k' = k + m w0 T w,  w' = T w - (w0 / f) k,  m' = m f / f'
// (the Chandrasekhar recursions): O(r) per observation instead of the O(r^2) update of
// the whole covariance, which long series use.  Either way the covariance is held once
// it has settled (changes below 1e-10 of its largest entry), as the online filter does.
//
// The state count r is known when compiled (R > 0, so the short loops over the states
// unroll) or not (R = 0); both do the same operations in the same order.
template <std::size_t R>
Concentrated concentrated_r(Scratch& sc, const double* y, std::size_t n, const double* Z, std::size_t k,
                            bool want_beta) {
    Concentrated out;
    ArmaFilter& f = sc.filter;
    const std::size_t cols = k + 1;  // y first, then the regressors
    const std::size_t r = R > 0 ? R : static_cast<std::size_t>(f.r);
    const bool rank_one = n > kRankOneFrom;
    std::vector<double>&a = sc.a, &M = sc.M, &v = sc.v, &kv = sc.kv, &K = sc.K, &w = sc.w, &g = sc.g, &diag = sc.diag;
    a.assign(cols * r, 0.0);
    M.assign(cols * cols, 0.0);
    v.resize(cols);
    kv.resize(r);
    K.resize(r);
    g.resize(r);
    diag.resize(r);
    // First column of the companion transition T: (T x)_i = tr_i x_0 + x_{i+1}.
    const double* tr = f.tr.data();
    // k = T P e1 from the whole covariance.
    auto gain_from_P = [&] {
        for (std::size_t i = 0; i < r; ++i) kv[i] = tr[i] * f.P[0 * r + 0] + (i + 1 < r ? f.P[(i + 1) * r + 0] : 0.0);
    };
    gain_from_P();
    double F = f.P[0];
    // Rank-one recursion: the change m w w' and the diagonal of P (its largest entries).
    w.assign(kv.begin(), kv.end());
    for (std::size_t i = 0; i < r; ++i) diag[i] = f.P[i * r + i];
    double m = -1.0 / F;
    bool steady = false;
    bool gains_held = false;  // K is kv / F of the settled covariance
    // The log determinant.  Long series carry the product of the F (each near or above
    // 1, the innovation variance being at least sigma^2) and take its log only when it
    // leaves a safe range, and one log F for the observations after the covariance
    // settled.
    double sumlog = 0.0, logF = 0.0, prodF = 1.0;
    std::size_t moving = n;  // observations filtered before the covariance settled
    for (std::size_t t = 0; t < n; ++t) {
        if (!steady) {
            if (!(F > 1e-300) || !std::isfinite(F)) return out;
            if (!rank_one) {
                logF = std::log(F);
            } else {
                if (prodF > 1e250 || prodF < 1e-250 || F > 1e50 || F < 1e-50) {
                    sumlog += std::log(prodF);
                    prodF = 1.0;
                }
                prodF *= F;
            }
        }
        for (std::size_t c = 0; c < cols; ++c) v[c] = (c == 0 ? y[t] : Z[(c - 1) * n + t]) - a[c * r];
        for (std::size_t i = 0; i < cols; ++i)
            for (std::size_t j = 0; j <= i; ++j) M[i * cols + j] += v[i] * v[j] / F;
        if (!rank_one) sumlog += logF;
        // K = T P e1 / F; every column's state moves with the same gain, which no longer
        // changes once the covariance has settled.
        if (!gains_held) {
            for (std::size_t i = 0; i < r; ++i) K[i] = kv[i] / F;
            gains_held = steady;
        }
        // In place, front to back: ac[i + 1] is read before it is overwritten.
        for (std::size_t c = 0; c < cols; ++c) {
            double* ac = a.data() + c * r;
            const double a0 = ac[0];
            for (std::size_t i = 0; i < r; ++i) ac[i] = tr[i] * a0 + (i + 1 < r ? ac[i + 1] : 0.0) + K[i] * v[c];
        }
        if (steady) continue;
        if (!rank_one) {
            f.advance_covariance();
            steady = f.steady;
            F = f.P[0];
            gain_from_P();
            if (steady) {
                if (!(F > 1e-300) || !std::isfinite(F)) return out;
                logF = std::log(F);
            }
            continue;
        }
        const double w0 = w[0];
        double change = 0.0, scale = 0.0;
        for (std::size_t i = 0; i < r; ++i) {
            const double d = m * w[i] * w[i];
            diag[i] += d;
            change = std::max(change, std::fabs(d));
            scale = std::max(scale, std::fabs(diag[i]));
        }
        const double Fn = F + m * w0 * w0;
        const double x0 = w[0];
        for (std::size_t i = 0; i < r; ++i) g[i] = tr[i] * x0 + (i + 1 < r ? w[i + 1] : 0.0);
        const double s = w0 / F;
        for (std::size_t i = 0; i < r; ++i) {
            const double ki = kv[i];
            kv[i] = ki + m * w0 * g[i];
            w[i] = g[i] - s * ki;
        }
        m = m * F / Fn;
        F = Fn;
        if (change <= 1e-10 * std::max(1.0, scale)) {
            steady = true;
            moving = t + 1;
        }
    }
    if (rank_one) {
        sumlog += std::log(prodF);
        if (moving < n) sumlog += static_cast<double>(n - moving) * std::log(F);
    }
    for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t j = 0; j < i; ++j) M[j * cols + i] = M[i * cols + j];
    double rss = M[0];
    std::vector<double> beta;
    if (k > 0) {
        std::vector<double> S(k * k), rhs(k);
        for (std::size_t i = 0; i < k; ++i) {
            rhs[i] = M[(i + 1) * cols + 0];
            for (std::size_t j = 0; j < k; ++j) S[i * k + j] = M[(i + 1) * cols + (j + 1)];
        }
        beta.assign(k, 0.0);
        numeric::solve_spd_skipping(S.data(), rhs.data(), k, beta.data());
        double quad = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < k; ++j) s += S[i * k + j] * beta[j];
            quad += beta[i] * (s - 2.0 * rhs[i]);
        }
        rss += quad;
    }
    const double floor = 1e-14 * std::max(M[0], 1e-300);
    if (!(rss > floor)) rss = std::max(floor, 1e-300);
    out.sigma2 = rss / static_cast<double>(n);
    out.objective = static_cast<double>(n) * std::log(out.sigma2) + sumlog;
    if (want_beta) out.beta = std::move(beta);
    if (!std::isfinite(out.objective)) out.objective = kInf;
    return out;
}

Concentrated concentrated(Scratch& sc, const double* y, std::size_t n, const double* Z, std::size_t k,
                          const std::vector<double>& phi, const std::vector<double>& theta, bool want_beta) {
    if (!sc.filter.start(phi, theta)) return Concentrated{};
    switch (sc.filter.r) {
        case 1: return concentrated_r<1>(sc, y, n, Z, k, want_beta);
        case 2: return concentrated_r<2>(sc, y, n, Z, k, want_beta);
        case 3: return concentrated_r<3>(sc, y, n, Z, k, want_beta);
        case 4: return concentrated_r<4>(sc, y, n, Z, k, want_beta);
        case 5: return concentrated_r<5>(sc, y, n, Z, k, want_beta);
        case 6: return concentrated_r<6>(sc, y, n, Z, k, want_beta);
        default: return concentrated_r<0>(sc, y, n, Z, k, want_beta);
    }
}

}  // namespace

void partial_to_coefficients(const double* x, int m, double* c) {
    // The previous row of the recursion: on the stack for the orders the models use.
    double small[32];
    std::vector<double> big;
    double* prev = small;
    if (m > 32) {
        big.resize(static_cast<std::size_t>(m));
        prev = big.data();
    }
    for (int j = 0; j < m; ++j) prev[j] = 0.0;
    for (int j = 0; j < m; ++j) {
        const double pj = bounded_tanh(x[j]);
        for (int i = 0; i < j; ++i) c[i] = prev[i] - pj * prev[j - 1 - i];
        c[j] = pj;
        for (int i = 0; i <= j; ++i) prev[i] = c[i];
    }
}

bool ArmaFilter::start(const std::vector<double>& phi_, const std::vector<double>& theta_) {
    phi = phi_;
    theta = theta_;
    p = static_cast<int>(phi.size());
    q = static_cast<int>(theta.size());
    r = std::max(p, q + 1);
    const std::size_t R = static_cast<std::size_t>(r);
    tr.assign(R, 0.0);
    std::copy(phi.begin(), phi.end(), tr.begin());
    std::vector<double>& Rv = next_;  // scratch until the first step
    Rv.assign(R, 0.0);
    Rv[0] = 1.0;
    for (int j = 0; j < q; ++j) Rv[static_cast<std::size_t>(j) + 1] = theta[static_cast<std::size_t>(j)];
    RR.assign(R * R, 0.0);
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < R; ++j) RR[i * R + j] = Rv[i] * Rv[j];
    a.assign(R, 0.0);
    steady = false;
    // Stationary covariance: P = T P T' + R R', solved as (I - T (x) T) vec P = vec RR'.
    auto Tm = [&](std::size_t i, std::size_t j) -> double {
        double v = 0.0;
        if (j == 0 && i < phi.size()) v += phi[i];
        if (j == i + 1) v += 1.0;
        return v;
    };
    const std::size_t N = R * R;
    std::vector<double>& A = scratch_;
    A.assign(N * N, 0.0);
    P.assign(RR.begin(), RR.end());
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < R; ++j) {
            const std::size_t row = i * R + j;
            A[row * N + row] += 1.0;
            for (std::size_t kk = 0; kk < R; ++kk) {
                const double tik = Tm(i, kk);
                if (tik == 0.0) continue;
                for (std::size_t l = 0; l < R; ++l) {
                    const double tjl = Tm(j, l);
                    if (tjl != 0.0) A[row * N + kk * R + l] -= tik * tjl;
                }
            }
        }
    if (!numeric::solve_dense(A.data(), P.data(), N)) return false;
    for (double v : P)
        if (!std::isfinite(v)) return false;
    return P[0] > 0.0;
}

namespace {

// P <- T P T' + RR' - K K' F with K F = T P e1, for r states (R when known when
// compiled); `tr` is T's first column (phi padded with zeros).  Returns whether the
// covariance has settled: no entry moved by more than 1e-10 of the largest.
template <std::size_t R>
bool covariance_step(std::size_t r_, const double* tr, const double* RR, const double* P, double* TP, double* Pn) {
    const std::size_t r = R > 0 ? R : r_;
    for (std::size_t i = 0; i < r; ++i) {
        const double ti = tr[i];
        for (std::size_t j = 0; j < r; ++j) TP[i * r + j] = ti * P[j] + (i + 1 < r ? P[(i + 1) * r + j] : 0.0);
    }
    // g = T P e1 is TP's first column.  The largest change and entry are kept in four
    // running maxima (by column), so the comparisons do not wait on one another; the
    // maxima are the same in any order.
    double change[4] = {0.0, 0.0, 0.0, 0.0}, scale[4] = {0.0, 0.0, 0.0, 0.0};
    const double invF = 1.0 / P[0];
    for (std::size_t i = 0; i < r; ++i) {
        const double ti0 = TP[i * r];
        const double gi = ti0 * invF;
        for (std::size_t j = 0; j < r; ++j) {
            // (T P T')_{ij} = sum_l (TP)_{il} T_{jl} = TP_{i0} tj + TP_{i,j+1}
            const double v = ti0 * tr[j] + (j + 1 < r ? TP[i * r + j + 1] : 0.0) + RR[i * r + j] - gi * TP[j * r];
            Pn[i * r + j] = v;
            change[j & 3] = std::max(change[j & 3], std::fabs(v - P[i * r + j]));
            scale[j & 3] = std::max(scale[j & 3], std::fabs(v));
        }
    }
    const double largest_change = std::max(std::max(change[0], change[1]), std::max(change[2], change[3]));
    const double largest = std::max(std::max(scale[0], scale[1]), std::max(scale[2], scale[3]));
    // Once the covariance has settled to 1e-10 the gains no longer change the innovations
    // beyond rounding: the remaining steps skip the update.
    return largest_change <= 1e-10 * std::max(1.0, largest);
}

}  // namespace

double ArmaFilter::advance_covariance() {
    const std::size_t R = static_cast<std::size_t>(r);
    const double F = P[0];
    scratch_.resize(R * R);
    next_.resize(R * R);
    const double *t = tr.data(), *rr = RR.data(), *p0 = P.data();
    double *TP = scratch_.data(), *Pn = next_.data();
    bool settled = false;
    switch (r) {
        case 1: settled = covariance_step<1>(R, t, rr, p0, TP, Pn); break;
        case 2: settled = covariance_step<2>(R, t, rr, p0, TP, Pn); break;
        case 3: settled = covariance_step<3>(R, t, rr, p0, TP, Pn); break;
        case 4: settled = covariance_step<4>(R, t, rr, p0, TP, Pn); break;
        case 5: settled = covariance_step<5>(R, t, rr, p0, TP, Pn); break;
        case 6: settled = covariance_step<6>(R, t, rr, p0, TP, Pn); break;
        default: settled = covariance_step<0>(R, t, rr, p0, TP, Pn); break;
    }
    P.swap(next_);  // no copy per observation
    if (settled) steady = true;
    return F;
}

void ArmaFilter::step(double y, double& v, double& F) {
    const std::size_t R = static_cast<std::size_t>(r);
    F = P[0];
    v = y - a[0];
    // New state front to back: a[i] is read before it is overwritten (a[i + 1] after).
    const double a0 = a[0];
    for (std::size_t i = 0; i < R; ++i) {
        const double ti = i < phi.size() ? phi[i] : 0.0;
        const double Ki = (ti * P[0] + (i + 1 < R ? P[(i + 1) * R] : 0.0)) / F;
        a[i] = ti * a0 + (i + 1 < R ? a[i + 1] : 0.0) + Ki * v;
    }
    if (!steady) advance_covariance();
}

void ArmaFilter::forecasts(std::vector<double>& ahead, std::size_t m, double* out) const {
    const std::size_t R = static_cast<std::size_t>(r);
    std::vector<double>& s = ahead;
    std::vector<double> n(R);
    for (std::size_t step = 0; step < m; ++step) {
        out[step] = s[0];
        for (std::size_t i = 0; i < R; ++i) {
            const double ti = i < phi.size() ? phi[i] : 0.0;
            n[i] = ti * s[0] + (i + 1 < R ? s[i + 1] : 0.0);
        }
        s.swap(n);
    }
}

RegArmaFit fit_regression_arma(const double* y, std::size_t n, const double* Z, std::size_t k, int p, int q,
                               const double* fixed_beta, bool conditional) {
    RegArmaFit fit;
    fit.p = p;
    fit.q = q;
    fit.nobs = n;
    const std::size_t npar_beta = fixed_beta ? 0 : k;
    const std::size_t npar = static_cast<std::size_t>(p + q) + npar_beta + 1;
    if (n < npar + 2) return fit;

    // Starting point: OLS (or the given) beta, then CSS on its residuals.
    std::vector<double> beta0;
    if (fixed_beta)
        beta0.assign(fixed_beta, fixed_beta + k);
    else
        numeric::least_squares(Z, n, k, y, beta0);
    std::vector<double> e(y, y + n);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t j = 0; j < k; ++j) e[t] -= Z[j * n + t] * beta0[j];

    const std::size_t m = static_cast<std::size_t>(p + q);
    std::vector<double> x(m, 0.0);
    numeric::BfgsOptions opt;
    opt.max_iterations = 60;
    opt.gradient_tolerance = 1e-4;  // a start (or an order comparison), not the estimate
    opt.relative_tolerance = 1e-8;
    std::vector<double> eps;
    Scratch sc;
    auto css = [&](const double* xx) { return css_objective(sc, e, p, q, xx, eps); };
    if (m > 0) {
        auto r = numeric::minimize_bfgs(css, x, opt);
        if (std::isfinite(r.value)) x = r.x;
        for (double& v : x) v = std::clamp(v, -3.0, 3.0);
    }
    std::vector<double> phi, theta;
    const double dn = static_cast<double>(n);
    const double kp = static_cast<double>(npar);
    if (conditional) {
        // Conditional likelihood (the first p values given), extended to n values.
        const double v = css(x.data());
        if (!std::isfinite(v)) return fit;
        split_params(x.data(), p, q, phi, theta);
        fit.phi = phi;
        fit.theta = theta;
        fit.beta = beta0;
        fit.sigma2 = std::exp(v);
        fit.loglik = -0.5 * dn * (v + 1.0 + kLog2Pi);
        fit.aicc = -2.0 * fit.loglik + 2.0 * kp + 2.0 * kp * (kp + 1.0) / (dn - kp - 1.0);
        fit.ok = std::isfinite(fit.aicc);
        return fit;
    }
    // With beta held, the likelihood is that of the residuals e alone, worked out once
    // here rather than at every evaluation.
    const double* fy = fixed_beta ? e.data() : y;
    const double* fZ = fixed_beta ? nullptr : Z;
    const std::size_t fk = fixed_beta ? 0 : k;
    auto ml = [&](const double* xx) {
        split_params(xx, p, q, phi, theta);
        return concentrated(sc, fy, n, fZ, fk, phi, theta, false).objective / dn;
    };
    if (m > 0) {
        opt.max_iterations = 100;
        opt.gradient_tolerance = 1e-6;
        opt.relative_tolerance = 1e-12;
        auto r = numeric::minimize_bfgs(ml, x, opt);
        if (!std::isfinite(r.value)) {
            std::vector<double> zero(m, 0.0);
            r = numeric::minimize_bfgs(ml, zero, opt);
        }
        if (!std::isfinite(r.value)) return fit;
        x = r.x;
    }
    split_params(x.data(), p, q, phi, theta);
    Concentrated c = concentrated(sc, fy, n, fZ, fk, phi, theta, true);
    if (!std::isfinite(c.objective)) return fit;
    fit.phi = phi;
    fit.theta = theta;
    fit.beta = fixed_beta ? beta0 : c.beta;
    if (fit.beta.size() != k) fit.beta.assign(k, 0.0);
    fit.sigma2 = c.sigma2;
    fit.loglik = -0.5 * (c.objective + dn * (1.0 + kLog2Pi));
    fit.aicc = -2.0 * fit.loglik + 2.0 * kp + 2.0 * kp * (kp + 1.0) / (dn - kp - 1.0);
    fit.ok = std::isfinite(fit.aicc);
    for (double v : fit.beta)
        if (!std::isfinite(v)) fit.ok = false;
    return fit;
}

OrderChoice search_orders(const double* y, std::size_t n, const double* Z, std::size_t k, const OrderBounds& bounds,
                          ConstantMode constant, bool stepwise) {
    const int pmin = std::max(0, bounds.p_min), qmin = std::max(0, bounds.q_min);
    const int pmax = std::max(pmin, bounds.p_max), qmax = std::max(qmin, bounds.q_max);
    std::vector<double> Zc;  // Z with a column of ones appended
    if (constant != ConstantMode::none) {
        Zc.assign(Z, Z + n * k);
        Zc.resize(n * (k + 1), 1.0);
    }
    // With several regressors the walk compares orders with the coefficients held at
    // their least-squares values (one filtered column instead of k + 1); the chosen
    // order is then estimated with the coefficients by GLS.
    // Long series (more than 500 values) compare orders by the conditional likelihood,
    // which needs no filter; the three best are then estimated by exact likelihood.
    const bool approximate = n > 500;
    const bool two_stage = k >= 3 && !approximate;
    std::vector<double> ols[2];
    if (two_stage) {
        numeric::least_squares(Z, n, k, y, ols[0]);
        if (constant != ConstantMode::none) numeric::least_squares(Zc.data(), n, k + 1, y, ols[1]);
    }
    std::map<std::tuple<int, int, int>, RegArmaFit> seen;
    auto eval = [&](int p, int q, int c) -> const RegArmaFit& {
        auto key = std::make_tuple(p, q, c);
        auto it = seen.find(key);
        if (it != seen.end()) return it->second;
        const double* Zu = c ? Zc.data() : Z;
        const std::size_t ku = c ? k + 1 : k;
        RegArmaFit f = fit_regression_arma(y, n, Zu, ku, p, q, two_stage ? ols[c].data() : nullptr, approximate);
        if (two_stage && f.ok) {
            // Count the held coefficients as parameters, as the final fit will.
            const double kp = static_cast<double>(p + q) + static_cast<double>(ku) + 1.0, dn = static_cast<double>(n);
            f.aicc = dn - kp - 1.0 > 0.0 ? -2.0 * f.loglik + 2.0 * kp + 2.0 * kp * (kp + 1.0) / (dn - kp - 1.0)
                                         : std::numeric_limits<double>::infinity();
            f.ok = std::isfinite(f.aicc);
        }
        return seen.emplace(key, std::move(f)).first->second;
    };
    std::vector<int> consts;
    if (constant == ConstantMode::none)
        consts = {0};
    else if (constant == ConstantMode::always)
        consts = {1};
    else
        consts = {1, 0};

    OrderChoice best;
    auto consider = [&](int p, int q, int c) -> bool {
        if (p < pmin || p > pmax || q < qmin || q > qmax) return false;
        const RegArmaFit& f = eval(p, q, c);
        if (f.ok && (!best.fit.ok || f.aicc < best.fit.aicc - 1e-9)) {
            best.fit = f;
            best.constant = c != 0;
            return true;
        }
        return false;
    };
    const long grid = static_cast<long>(pmax - pmin + 1) * (qmax - qmin + 1);
    if (!stepwise || grid <= 16) {
        for (int c : consts)
            for (int p = pmin; p <= pmax; ++p)
                for (int q = qmin; q <= qmax; ++q) consider(p, q, c);
    } else {
        const int starts[4][2] = {{2, 2}, {0, 0}, {1, 0}, {0, 1}};
        for (auto& s : starts) consider(std::clamp(s[0], pmin, pmax), std::clamp(s[1], qmin, qmax), consts[0]);
        for (int moves = 0; moves < 100 && best.fit.ok; ++moves) {
            const int p = best.fit.p, q = best.fit.q, c = best.constant ? 1 : 0;
            bool improved = false;
            const int dp[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
            const int dq[8] = {0, 0, -1, 1, -1, 1, 1, -1};
            for (int i = 0; i < 8 && !improved; ++i) improved = consider(p + dp[i], q + dq[i], c);
            if (!improved && constant == ConstantMode::optional) improved = consider(p, q, 1 - c);
            if (!improved) break;
        }
    }
    // Nothing fitted (too few values for any order with the constant): the plainest model.
    if (!best.fit.ok) {
        for (int c : consts) {
            const RegArmaFit& f = eval(0, 0, c);
            if (f.ok) {
                best.fit = f;
                best.constant = c != 0;
                break;
            }
        }
    }
    if ((two_stage || approximate) && best.fit.ok) {
        // The three best orders of the cheap comparison, estimated exactly; AICc decides.
        std::vector<std::pair<double, std::tuple<int, int, int>>> ranked;
        for (const auto& [key, f] : seen)
            if (f.ok) ranked.emplace_back(f.aicc, key);
        std::sort(ranked.begin(), ranked.end());
        OrderChoice exact;
        for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
            const auto [p, q, c] = ranked[i].second;
            RegArmaFit f =
                c ? fit_regression_arma(y, n, Zc.data(), k + 1, p, q) : fit_regression_arma(y, n, Z, k, p, q);
            if (f.ok && (!exact.fit.ok || f.aicc < exact.fit.aicc)) {
                exact.fit = std::move(f);
                exact.constant = c != 0;
            }
        }
        if (exact.fit.ok) best = std::move(exact);
    }
    return best;
}

double kpss_eta(const double* x, std::size_t n) {
    if (n < 3) return 0.0;
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += x[i];
    mean /= static_cast<double>(n);
    std::vector<double> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = x[i] - mean;
    double g0 = 0.0;
    for (double v : e) g0 += v * v;
    g0 /= static_cast<double>(n);
    if (!(g0 > 1e-300)) return 0.0;
    const std::size_t lags = static_cast<std::size_t>(4.0 * std::pow(static_cast<double>(n) / 100.0, 0.25));
    double lr = g0;
    for (std::size_t l = 1; l <= lags && l < n; ++l) {
        double g = 0.0;
        for (std::size_t t = l; t < n; ++t) g += e[t] * e[t - l];
        g /= static_cast<double>(n);
        lr += 2.0 * (1.0 - static_cast<double>(l) / static_cast<double>(lags + 1)) * g;
    }
    if (!(lr > 1e-300)) lr = g0;
    double s = 0.0, cum = 0.0;
    for (double v : e) {
        cum += v;
        s += cum * cum;
    }
    return s / (static_cast<double>(n) * static_cast<double>(n) * lr);
}

double kpss_critical(double alpha) {
    const double levels[4] = {0.10, 0.05, 0.025, 0.01};
    const double crit[4] = {0.347, 0.463, 0.574, 0.739};
    int best = 1;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(alpha - levels[i]) < std::fabs(alpha - levels[best])) best = i;
    return crit[best];
}

int kpss_differences(const double* x, std::size_t n, int max_d, double alpha) {
    const double crit = kpss_critical(alpha);
    std::vector<double> w(x, x + n);
    int d = 0;
    while (d < max_d && w.size() >= 8 && kpss_eta(w.data(), w.size()) > crit) {
        w = difference(w.data(), w.size(), 1);
        ++d;
    }
    return d;
}

std::vector<double> difference(const double* x, std::size_t n, int d) {
    std::vector<double> w(x, x + n), next;
    for (int j = 0; j < d; ++j) {
        if (w.size() <= 1) return {};
        next.resize(w.size() - 1);
        stats::first_differences(w.data(), w.size(), next.data());
        w.swap(next);
    }
    return w;
}

}  // namespace velmora::core::engine
