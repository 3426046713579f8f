/*
 * Turns a series into an amplitude or power spectrum and reduces a spectrum to moments or entropy.
 * Both density estimates accumulate block power with add_block_power and then apply
 * scale_one_sided; Welch's also averages over its segments. Centroid, variance, skew and kurtosis
 * all derive from spectral_moment and measure position in bin indices, not in units of fs.
 */
#include "core/features/spectral.hpp"

#include "core/numeric/vectorized.hpp"

#include <cmath>

#include "core/features/entropy.hpp"
#include "core/features/fft.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

namespace {

// |B[k]|^2 of one demeaned, windowed block, k = 0 .. len/2, added into acc.
void add_block_power(const double* b, std::size_t len, const double* w, std::vector<double>& acc) {
    // The mean is taken per block and removed before the window is applied. A null w stands for
    // unit weights, and acc must already hold len / 2 + 1 entries.
    const double m = numeric::mean(b, len);
    std::vector<double> v(len);
    for (std::size_t i = 0; i < len; ++i) v[i] = w ? (b[i] - m) * w[i] : (b[i] - m);
    std::vector<cplx> spec(len / 2 + 1);
    rfft(v.data(), len, spec.data());
    for (std::size_t k = 0; k < spec.size(); ++k) acc[k] += std::norm(spec[k]);
}

void scale_one_sided(std::vector<double>& p, std::size_t len, double scale) {
    for (double& v : p) v *= scale;
    // An inner bin also stands for its mirrored negative frequency, hence the doubling; bin 0 has
    // no mirror, nor has the last bin of an even length. Length 8 has 5 bins and length 7 has 4,
    // and in both cases bins 1 to 3 are doubled.
    const std::size_t last = (len % 2 == 0) ? p.size() - 1 : p.size();
    for (std::size_t k = 1; k < last; ++k) p[k] *= 2.0;
}

}  // namespace

std::vector<double> amplitude_spectrum(const double* x, std::size_t n) {
    thread_local std::vector<cplx> spec;  // kept: a long series' transform is not allocated anew each call
    spec.resize(n / 2 + 1);
    rfft(x, n, spec.data());
    std::vector<double> a(spec.size());
    // |X[k]| as hypot gives it (std::abs of a complex value calls hypot)
    numeric::vec::moduli(reinterpret_cast<const double*>(spec.data()), spec.size(), a.data());
    return a;
}

double spectral_moment(const double* y, std::size_t count, int p) {
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double kk = static_cast<double>(k);
        double w = 1.0;
        // Repeated multiplication leaves the weight at 1 for p = 0, bin 0 included. For y = 1, 2,
        // 1 the first moment is 4 / 4 = 1 and the second 6 / 4 = 1.5, so the variance is 0.5.
        for (int i = 0; i < p; ++i) w *= kk;
        num += w * y[k];
        den += y[k];
    }
    return num / den;
}

double spectral_centroid(const double* y, std::size_t count) { return spectral_moment(y, count, 1); }

double spectral_variance(const double* y, std::size_t count) {
    const double mu = spectral_centroid(y, count);
    return spectral_moment(y, count, 2) - mu * mu;
}

double spectral_skew(const double* y, std::size_t count) {
    const double var = spectral_variance(y, count);
    if (var < 0.5) return numeric::kNaN;
    const double mu = spectral_centroid(y, count);
    // The third central moment written in raw moments, over var^1.5. For y = 1, 2, 1 it is 2.5 -
    // 1.5 - 1 = 0, as symmetry demands.
    return (spectral_moment(y, count, 3) - 3.0 * mu * var - mu * mu * mu) / std::pow(var, 1.5);
}

double spectral_kurtosis(const double* y, std::size_t count) {
    const double var = spectral_variance(y, count);
    if (var < 0.5) return numeric::kNaN;
    const double mu = spectral_centroid(y, count);
    const double m2 = spectral_moment(y, count, 2), m3 = spectral_moment(y, count, 3);
    const double m4 = spectral_moment(y, count, 4);
    // The fourth central moment over the squared variance, without subtracting 3, so a normal
    // shape gives 3 rather than 0. For y = 1, 2, 1 it is 0.5 / 0.25 = 2.
    return (m4 - 4.0 * mu * m3 + 6.0 * mu * mu * m2 - 3.0 * mu * mu * mu * mu) / (var * var);
}

std::vector<double> welch_psd(const double* x, std::size_t n, std::size_t nperseg, double fs) {
    const std::size_t len = nperseg > n ? n : nperseg;
    std::vector<double> w(len);
    hann_periodic(len, w.data());
    double wsum = 0.0;
    for (std::size_t j = 0; j < len; ++j) wsum += w[j] * w[j];
    // Rounds up for odd lengths and is at least 1 for len >= 1, so the division below is defined.
    // With n = 10 and len = 4 the step is 2 and the 4 segments start at 0, 2, 4 and 6. Capping len
    // at n keeps the unsigned n - len from wrapping.
    const std::size_t step = len - len / 2;
    const std::size_t segments = (n - len) / step + 1;
    std::vector<double> p(len / 2 + 1, 0.0);
    for (std::size_t s = 0; s < segments; ++s) add_block_power(x + s * step, len, w.data(), p);
    scale_one_sided(p, len, 1.0 / (fs * wsum));
    for (double& v : p) v /= static_cast<double>(segments);
    return p;
}

std::vector<double> periodogram_psd(const double* x, std::size_t n, double fs) {
    std::vector<double> p(n / 2 + 1, 0.0);
    add_block_power(x, n, nullptr, p);
    scale_one_sided(p, n, 1.0 / (fs * static_cast<double>(n)));
    return p;
}

double spectral_entropy(const double* psd, std::size_t count, bool normalize) {
    double total = 0.0;
    for (std::size_t k = 0; k < count; ++k) total += psd[k];
    std::vector<double> p(count);
    // A total of 0 turns these shares into NaN through 0 / 0. Four equal bins give shares of 0.25
    // and 2 bits, or 1 after normalizing by log2(4).
    for (std::size_t k = 0; k < count; ++k) p[k] = psd[k] / total;
    double se = shannon_bits(p.data(), count);
    if (normalize) se /= std::log2(static_cast<double>(count));
    return se;
}

}  // namespace velmora::core::features
