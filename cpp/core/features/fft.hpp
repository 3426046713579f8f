// Discrete Fourier and cosine transforms of any length, for the spectral features.
//
// Powers of two go through an iterative radix-2 transform; lengths whose prime factors
// are small through a recursive mixed-radix transform; the others through Bluestein's
// chirp transform on a power-of-two grid.  Twiddles are taken by octant symmetry, so
// the quarter turns are exact (1, 0, -1) and small integer inputs give exact results
// where the arithmetic allows.  Plans (twiddles, Bluestein chirps) are kept per thread
// for the few lengths last used, so repeated calls on windows of one length pay no trig.
#pragma once

#include <complex>
#include <cstddef>

namespace velmora::core::features {

using cplx = std::complex<double>;

// cos and sin of 2*pi*j/n, j taken modulo n, by octant reduction (exact at multiples of
// a quarter turn).
void unit_root(std::size_t j, std::size_t n, double& c, double& s);

// Forward (e^{-2 pi i jk/n}) or inverse (e^{+...}, unscaled) complex transform in place.
void fft_inplace(cplx* a, std::size_t n, bool inverse = false);

// One-sided, unscaled transform of n real values: out[k] = sum_j x[j] e^{-2 pi i jk/n},
// k = 0 .. n/2 (n/2 + 1 values).  n >= 1.
void rfft(const double* x, std::size_t n, cplx* out);

// Unnormalised type-II cosine transform: out[k] = 2 sum_j x[j] cos(pi k (2j+1) / (2n)),
// k = 0 .. n-1.  n >= 1.
void dct2(const double* x, std::size_t n, double* out);

// Periodic Hann window of n values: w[j] = 0.5 - 0.5 cos(2 pi j / n) (a single 1 for n = 1).
void hann_periodic(std::size_t n, double* w);

// Smallest power of two >= n (n >= 1).
std::size_t next_pow2(std::size_t n);

}  // namespace velmora::core::features
