// Power spectra, spectral moments and spectral entropy.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::features {

// Amplitude spectrum |X[k]|, k = 0 .. n/2, of the unscaled one-sided DFT (n/2 + 1 values).
std::vector<double> amplitude_spectrum(const double* x, std::size_t n);

// Moments of the bin index k weighted by the amplitudes y[k] (weights k^p in floating
// point): m_p = sum k^p y[k] / sum y[k].
double spectral_moment(const double* y, std::size_t count, int p);
double spectral_centroid(const double* y, std::size_t count);
double spectral_variance(const double* y, std::size_t count);
// NaN when the variance is below 0.5.
double spectral_skew(const double* y, std::size_t count);
double spectral_kurtosis(const double* y, std::size_t count);

// One-sided power spectral density (scipy.signal's "density" scaling, mean removed per
// block, Welch's mean over segments):
//   P[k] = |B[k]|^2 / (fs * sum w^2), doubled except at k = 0 and, for even lengths, the
//   last bin.
// Welch: periodic Hann segments of `nperseg` values (capped at n) overlapping by
// nperseg/2; samples that do not fill a segment are not used.  nperseg >= 1.
std::vector<double> welch_psd(const double* x, std::size_t n, std::size_t nperseg, double fs);
// Periodogram: the whole series as one block with unit weights.
std::vector<double> periodogram_psd(const double* x, std::size_t n, double fs);

// Shannon entropy in bits of psd / sum(psd) (0 * log 0 = 0; NaN for a zero or non-finite
// total), divided by log2(count) when `normalize`.
double spectral_entropy(const double* psd, std::size_t count, bool normalize);

}  // namespace velmora::core::features
