/*
 * Sums lagged products of a series, directly or by FFT, and derives autocorrelations from the
 * direct sums. lag_sums expects input that is already centred, while acf and seasonality_terms
 * centre into a buffer of their own and divide by the lag-0 sum.
 */
#include "core/stats/acf.hpp"

#include <algorithm>
#include <complex>
#include <vector>

#include "core/features/fft.hpp"
#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::stats {

namespace {

void lag_sums_fft(const double* xo, std::size_t n, std::size_t maxlag, double* out) {
    using features::cplx;
    // At least 2n - 1 points keep the circular products from wrapping into the wanted lags. n must
    // be at least 1, as the subtraction is unsigned.
    const std::size_t m = features::next_pow2(2 * n - 1);
    thread_local std::vector<cplx> a;  // kept between calls: long transforms are not allocated anew
    a.assign(m, cplx(0.0, 0.0));
    for (std::size_t i = 0; i < n; ++i) a[i] = xo[i];
    features::fft_inplace(a.data(), m, false);
    // The squared magnitudes are the transform of the autocorrelation, so the inverse transform
    // yields the lag sums.
    for (auto& v : a) v = cplx(std::norm(v), 0.0);
    features::fft_inplace(a.data(), m, true);
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k <= maxlag; ++k) out[k] = a[k].real() * scale;
}

}  // namespace

void lag_sums(const double* xo, std::size_t n, std::size_t maxlag, bool use_fft, double* out) {
    if (use_fft)
        lag_sums_fft(xo, n, maxlag, out);
    else
        numeric::vec::lag_sums(xo, n, 0, maxlag + 1, out);
}

double acf(const double* x, std::size_t n, std::size_t k) {
    std::vector<double> xo(n);
    numeric::centre(x, n, xo.data());
    double s0 = 0.0, sk = 0.0;
    numeric::vec::lag_sums(xo.data(), n, 0, 1, &s0);
    numeric::vec::lag_sums(xo.data(), n, k, 1, &sk);
    return sk / s0;
}

SeasonalityTerms seasonality_terms(const double* x, std::size_t n, std::size_t ppy) {
    std::vector<double> xo(n);
    numeric::centre(x, n, xo.data());
    // s_0 .. s_ppy at once (and s_1 always, which the statistic reads even for a
    // period of 0); lags at or beyond n sum nothing.
    std::vector<double> s(std::max<std::size_t>(ppy, 1) + 1, 0.0);
    numeric::vec::lag_sums(xo.data(), n, 0, std::min(s.size(), n), s.data());
    SeasonalityTerms out;
    out.s = s[1] / s[0];
    // For ppy = 4 this adds the squares of lags 2 and 3; for ppy up to 2 only the lag-1 term
    // remains.
    for (std::size_t i = 2; i < ppy; ++i) {
        const double r = s[i] / s[0];
        out.s += r * r;
    }
    out.acf_at_ppy = s[ppy] / s[0];
    return out;
}

}  // namespace velmora::core::stats
