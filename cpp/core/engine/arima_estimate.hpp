// Estimation kernels of the ARIMA family: a regression y = Z beta + u whose errors u
// follow a stationary, invertible ARMA(p, q) process (plain ARMA is the case k = 0, a
// mean or a drift is a column of ones).
//   - Parameters live on an unconstrained scale: each of the AR and MA polynomials is
//     built from partial autocorrelations tanh(x) by the Durbin-Levinson recursion, so
//     every point the optimiser visits is stationary and invertible.
//   - Conditional sum of squares gives the starting point, exact Gaussian maximum
//     likelihood (Kalman filter from the stationary state covariance) the estimate;
//     beta is concentrated out by generalised least squares at every evaluation, and so
//     is the innovation variance.
//   - Orders are chosen within bounds by AICc: every pair of a small grid, a stepwise
//     walk over a large one; long series compare orders by the conditional likelihood
//     and estimate the three best exactly.
//   - The number of differences comes from the KPSS level-stationarity statistic (eta).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora::core::engine {

// Coefficients c[0..m) with 1 - c1 z - ... - cm z^m free of roots in the unit disc,
// from unconstrained values (partial autocorrelations tanh(x)).
void partial_to_coefficients(const double* x, int m, double* c);

// Kalman filter of a zero-mean ARMA(p, q) process with unit innovation variance in the
// state-space form with r = max(p, q + 1) states.  `a` is the one-step prediction of the
// state, so a[0] is the forecast of the next value.
struct ArmaFilter {
    int p = 0, q = 0, r = 1;
    std::vector<double> phi, theta;  // theta[0..q)
    std::vector<double> tr;          // first column of the transition: phi padded to r
    std::vector<double> a, P, RR;    // r, r x r, r x r
    bool steady = false;

    // Starts from the stationary covariance; false when it cannot be solved.
    bool start(const std::vector<double>& phi_, const std::vector<double>& theta_);
    // Absorbs one value: innovation v and its variance F (in units of sigma^2).
    void step(double y, double& v, double& F);
    // The mean forecasts 1..h steps after the last absorbed one, in passes over blocks of
    // steps (O(r) each step, O(r) memory): ahead = a, then each forecasts(ahead, m, out)
    // writes the next m forecasts into out[0..m) and moves `ahead` on by m steps.
    void forecasts(std::vector<double>& ahead, std::size_t m, double* out) const;
    // Advances the covariance one step without an observation (F returned).
    double advance_covariance();

private:
    std::vector<double> scratch_, next_;
};

struct RegArmaFit {
    int p = 0, q = 0;
    std::vector<double> phi, theta, beta;
    double sigma2 = 0.0;
    double loglik = -std::numeric_limits<double>::infinity();
    double aicc = std::numeric_limits<double>::infinity();
    std::size_t nobs = 0;
    bool ok = false;
};

// One model of given orders.  Z is n x k column-major (k may be 0).  `fixed_beta`
// non-null: beta is taken as given and only the ARMA part is estimated.  `conditional`:
// stop at the conditional sum of squares (beta at least squares), a cheap likelihood
// for comparing orders.
RegArmaFit fit_regression_arma(const double* y, std::size_t n, const double* Z, std::size_t k, int p, int q,
                               const double* fixed_beta = nullptr, bool conditional = false);

// Constant column handling for the order search.
enum class ConstantMode { none, always, optional };

struct OrderBounds {
    int p_min = 0, p_max = 5, q_min = 0, q_max = 5;
};

struct OrderChoice {
    RegArmaFit fit;
    bool constant = false;  // a column of ones was appended after Z's own k columns
};

// Best model by AICc within the bounds (orders the data cannot support are skipped).
OrderChoice search_orders(const double* y, std::size_t n, const double* Z, std::size_t k, const OrderBounds& bounds,
                          ConstantMode constant, bool stepwise = true);

// KPSS level-stationarity statistic (eta) with Bartlett weights over
// trunc(4 (n/100)^(1/4)) lags; 0 for a constant series.
double kpss_eta(const double* x, std::size_t n);
// Critical value of eta at significance alpha (0.10, 0.05, 0.025, 0.01; the nearest).
double kpss_critical(double alpha);
// Differences (0 .. max_d) until eta no longer rejects level stationarity.
int kpss_differences(const double* x, std::size_t n, int max_d, double alpha);

// d-th differences of x: n - d values (none when n <= d).
std::vector<double> difference(const double* x, std::size_t n, int d);

}  // namespace velmora::core::engine
