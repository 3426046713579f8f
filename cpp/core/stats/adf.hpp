// The augmented Dickey-Fuller unit-root test with a constant, the number of lagged
// differences chosen by the Akaike information criterion, MacKinnon's approximate p-value
// (1994) and critical values (2010):
//
//   dx_t = a + b x_{t-1} + sum_{j=1..p} c_j dx_{t-j} + e_t,   statistic = t-value of b.
//
// p runs over 0 .. maxlag, maxlag = min(ceil(12 (n/100)^(1/4)), n/2 - 2); every candidate
// is fitted on the same rows (those with maxlag lagged differences) and the one with the
// smallest AIC = n log(2 pi) + n log(ssr / n) + n + 2 k wins; the chosen p is then fitted
// again on all the rows it allows.  All candidates come from one table of cross products
// of the widest design, a shifted series whose products are sums over moving windows, and
// one Cholesky factorisation of it (nested column order): the test costs about
// 2 n (maxlag + 1) products plus maxlag^3 for the factorisation, n times the lag count
// (a factorisation of the design itself would cost n maxlag^2).
//
// The test answers only where its answer is certain to be the one a pseudo-inverse based
// least-squares fit gives; it declines (ok = false) a series with a non-finite value, a
// constant series, one too short for any lag, a design that is (nearly) collinear or fits
// (nearly) exactly, and two lag choices whose criteria tie within rounding.  The caller
// then runs the reference implementation.
#pragma once

#include <cstddef>

namespace velmora::core::stats {

struct AdfResult {
    bool ok = false;  // false: declined (see above), nothing else is set
    double statistic = 0.0;
    double p_value = 0.0;
    bool p_clamped = false;  // the statistic lies outside MacKinnon's range: p is exactly 0 or 1
    long long used_lag = 0;
    long long nobs = 0;                    // rows of the final regression
    double critical[3] = {0.0, 0.0, 0.0};  // 1 %, 5 %, 10 %
    double ic_best = 0.0;                  // the smallest AIC of the search
};

AdfResult adf_constant_aic(const double* x, std::size_t n);

// MacKinnon's approximate asymptotic p-value of a Dickey-Fuller statistic (constant, one
// series); *clamped is set when the statistic is beyond the table's range.
double mackinnon_p(double statistic, bool* clamped);

// MacKinnon's (2010) critical values at 1 %, 5 % and 10 % for a regression of nobs rows.
void mackinnon_critical(double nobs, double out[3]);

}  // namespace velmora::core::stats
