#include "core/features/autocorrelation.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "core/features/fft.hpp"
#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Above this many products the early-exit scan of autocorrelation_length switches to the
// FFT for the whole sequence.
constexpr std::size_t kDirectProductBudget = std::size_t(1) << 22;

std::vector<double> demeaned(const double* x, std::size_t n) {
    const double m = numeric::mean(x, n);
    std::vector<double> xo(n);
    for (std::size_t i = 0; i < n; ++i) xo[i] = x[i] - m;
    return xo;
}

double lag_sum(const double* xo, std::size_t n, std::size_t k) {
    double s = 0.0;
    for (std::size_t t = 0; t + k < n; ++t) s += xo[t] * xo[t + k];
    return s;
}

// Sums sum_{t<n-k} xo_t xo_{t+k} for k = 0 .. maxlag through a zero-padded transform.
void lag_sums_fft(const double* xo, std::size_t n, std::size_t maxlag, double* out) {
    const std::size_t m = next_pow2(2 * n - 1);
    thread_local std::vector<cplx> a;  // kept between calls: long transforms are not allocated anew
    a.assign(m, cplx(0.0, 0.0));
    for (std::size_t i = 0; i < n; ++i) a[i] = xo[i];
    fft_inplace(a.data(), m, false);
    for (auto& v : a) v = cplx(std::norm(v), 0.0);
    fft_inplace(a.data(), m, true);
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k <= maxlag; ++k) out[k] = a[k].real() * scale;
}

}  // namespace

void autocovariance(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out) {
    if (n == 0) return;
    const std::vector<double> xo = demeaned(x, n);
    if (use_fft) {
        lag_sums_fft(xo.data(), n, maxlag, out);
    } else {
        numeric::vec::lag_sums(xo.data(), n, 0, maxlag + 1, out);
    }
    const double dn = static_cast<double>(n);
    for (std::size_t k = 0; k <= maxlag; ++k) out[k] /= dn;
}

void autocorrelation(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out) {
    if (n == 0) return;
    autocovariance(x, n, maxlag, use_fft, out);
    const double c0 = out[0];
    for (std::size_t k = 0; k <= maxlag; ++k) out[k] /= c0;
}

double lag_autocorrelation(const double* x, std::size_t n, std::size_t lag) {
    const double m = numeric::mean(x, n);
    const std::size_t pairs = n - lag;
    std::vector<double> prod(pairs);
    for (std::size_t t = 0; t < pairs; ++t) prod[t] = (x[t] - m) * (x[t + lag] - m);
    const double sum_product = numeric::sum(prod.data(), pairs);
    const double v = numeric::var(x, n);
    // numpy.isclose(v, 0): |v| <= atol + rtol * 0 with atol = 1e-08
    if (std::fabs(v) <= 1e-08) return kNaN;
    return sum_product / (static_cast<double>(pairs) * v);
}

void pacf_levinson_durbin(const double* x, std::size_t n, std::size_t maxlag, double* out) {
    out[0] = 1.0;
    if (maxlag == 0) return;
    const std::vector<double> xo = demeaned(x, n);
    std::vector<double> s(maxlag + 1);
    numeric::vec::lag_sums(xo.data(), n, 0, maxlag + 1, s.data());
    for (std::size_t k = 0; k <= maxlag; ++k) s[k] = s[k] / static_cast<double>(n - k);
    // phi[j][k]: coefficient j of the order-k fit; only the previous order is kept.
    std::vector<double> prev(maxlag + 1, 0.0), cur(maxlag + 1, 0.0);
    prev[1] = s[1] / s[0];
    double sig = s[0] - prev[1] * s[1];
    out[1] = prev[1];
    for (std::size_t k = 2; k <= maxlag; ++k) {
        double dot = 0.0;
        for (std::size_t j = 1; j < k; ++j) dot += prev[j] * s[k - j];
        const double pkk = (s[k] - dot) / sig;
        for (std::size_t j = 1; j < k; ++j) cur[j] = prev[j] - pkk * prev[k - j];
        cur[k] = pkk;
        sig = sig * (1.0 - pkk * pkk);
        out[k] = pkk;
        std::swap(prev, cur);
    }
}

std::size_t autocorrelation_length(const double* x, std::size_t n, std::size_t maxlag) {
    if (maxlag > n - 1) maxlag = n - 1;
    const double threshold = std::exp(-1.0);
    const std::vector<double> xo = demeaned(x, n);
    // r_0 is 1 (or NaN for a constant series) and never qualifies: the scan starts at lag 1
    // and stops at the first lag below the threshold.
    std::vector<double> sums;
    const bool use_fft = (maxlag + 1) > kDirectProductBudget / n;
    if (use_fft) {
        sums.resize(maxlag + 1);
        lag_sums_fft(xo.data(), n, maxlag, sums.data());
    }
    const double dn = static_cast<double>(n);
    const double c0 = (use_fft ? sums[0] : lag_sum(xo.data(), n, 0)) / dn;
    // the direct sums in batches of lags, scanned in order
    constexpr std::size_t kBatch = 16;
    double batch[kBatch];
    for (std::size_t k = 1; k <= maxlag; ++k) {
        if (!use_fft && (k - 1) % kBatch == 0)
            numeric::vec::lag_sums(xo.data(), n, k, std::min(kBatch, maxlag + 1 - k), batch);
        const double ck = (use_fft ? sums[k] : batch[(k - 1) % kBatch]) / dn;
        if (ck / c0 < threshold) return k;
    }
    return 1;
}

}  // namespace velmora::core::features
