// The twelve statistics of one band of Haar wavelet coefficients.
#pragma once

#include <cstddef>

namespace velmora::core::features {

struct HaarBandStats {
    double entropy;            // Shannon entropy (natural log) of the relative frequencies of the distinct values
    long long zero_crossings;  // indices i with (v[i] > 0) != (v[i + 1] > 0)
    long long mean_crossings;  // the same against the NaN-ignoring mean
    double p5, p25, p75, p95;  // NaN-ignoring linear percentiles
    double p50;                // NaN-ignoring median (50th percentile)
    double mean, std, var;     // NaN-ignoring mean, population standard deviation and variance
    double mean_abs;           // NaN-ignoring mean of sqrt(v * v)
};

// Statistics of the band v[0..n).  Every NaN is a distinct value of its own for the
// entropy; the other statistics skip NaN values (NaN when no value is left).
HaarBandStats haar_band_stats(const double* v, std::size_t n);

}  // namespace velmora::core::features
