#include "core/features/autocorrelation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"
#include "core/stats/acf.hpp"

namespace velmora::core::features {

namespace {

// Past this many products (and at least one batch of lags) the early-exit scan of
// autocorrelation_length switches to the FFT for the rest of the sequence.
constexpr std::size_t kDirectProductBudget = std::size_t(1) << 22;

// x - x̄ in a new array (not zero-filled first: every value is written).
std::unique_ptr<double[]> centred(const double* x, std::size_t n) {
    std::unique_ptr<double[]> xo(new double[n]);
    numeric::centre(x, n, xo.get());
    return xo;
}

}  // namespace

void autocovariance(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out) {
    if (n == 0) return;
    const std::unique_ptr<double[]> xo = centred(x, n);
    stats::lag_sums(xo.get(), n, maxlag, use_fft, out);
    numeric::vec::divide(out, maxlag + 1, static_cast<double>(n));
}

void autocorrelation(const double* x, std::size_t n, std::size_t maxlag, bool use_fft, double* out) {
    if (n == 0) return;
    autocovariance(x, n, maxlag, use_fft, out);
    const double c0 = out[0];
    numeric::vec::divide(out, maxlag + 1, c0);
}

double lag_autocorrelation(const double* x, std::size_t n, std::size_t lag) {
    const double m = numeric::mean(x, n);
    const std::size_t pairs = n - lag;
    numeric::vec::Scratch prod(pairs, 0);
    numeric::vec::deviation_products(x, x + lag, pairs, m, prod.data());
    const double sum_product = numeric::sum(prod.data(), pairs);
    const double v = numeric::var(x, n);
    // numpy.isclose(v, 0): |v| <= atol + rtol * 0 with atol = 1e-08
    if (std::fabs(v) <= 1e-08) return numeric::kNaN;
    return sum_product / (static_cast<double>(pairs) * v);
}

void pacf_levinson_durbin(const double* x, std::size_t n, std::size_t maxlag, double* out) {
    out[0] = 1.0;
    if (maxlag == 0) return;
    const std::unique_ptr<double[]> xo = centred(x, n);
    std::vector<double> s(maxlag + 1);
    stats::lag_sums(xo.get(), n, maxlag, false, s.data());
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
    const std::unique_ptr<double[]> xo = centred(x, n);
    // r_0 is 1 (or NaN for a constant series) and never qualifies: the scan starts at lag 1
    // and stops at the first lag below the threshold.  Lags are summed directly, n
    // products each, until that would pass the budget; then the whole sequence comes from
    // the FFT (n log n) and the scan goes on with it.  A series whose autocorrelation falls
    // early (noise) thus costs a few passes however long it is.
    const double dn = static_cast<double>(n);
    double s0 = 0.0;
    stats::lag_sums(xo.get(), n, 0, false, &s0);
    double c0 = s0 / dn;
    std::vector<double> sums;  // every lag by FFT, once the direct budget is spent
    // the direct sums in batches of lags, scanned in order
    constexpr std::size_t kBatch = 16;
    double batch[kBatch];
    std::size_t batch_first = 1, next_batch = 1;  // the batch's first lag, the next batch's
    for (std::size_t k = 1; k <= maxlag; ++k) {
        if (sums.empty() && k == next_batch) {
            // as many lags of the batch as the budget has products left for; one batch
            // always fits (16 passes cost less than one FFT of any length)
            const std::size_t direct = std::max(kDirectProductBudget / n, kBatch);
            const std::size_t left = direct > k - 1 ? direct - (k - 1) : 0;
            const std::size_t count = std::min({kBatch, maxlag + 1 - k, left});
            if (count == 0) {
                sums.resize(maxlag + 1);
                stats::lag_sums(xo.get(), n, maxlag, true, sums.data());
                c0 = sums[0] / dn;
            } else {
                numeric::vec::lag_sums(xo.get(), n, k, count, batch);
                batch_first = k;
                next_batch = k + count;
            }
        }
        const double ck = (sums.empty() ? batch[k - batch_first] : sums[k]) / dn;
        if (ck / c0 < threshold) return k;
    }
    return 1;
}

}  // namespace velmora::core::features
