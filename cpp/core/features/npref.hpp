// Order-dependent feature kernels share these statistics.  They follow numpy's own
// conventions to the last bit where that is cheap to do (pairwise summation of sums
// and means, two-pass variance, the two-sided lerp of the linear quantile), so that a
// value lying within an ulp of the mean falls on the same side of it as numpy says.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace velmora::core::features::npref {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sum of f(0) ... f(n-1) in numpy's pairwise order (blocks of 128 summed with eight
// accumulators, a plain front-to-back sum below eight terms).
template <class F>
double pairwise_sum(std::size_t first, std::size_t n, const F& f) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += f(first + i);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = f(first + j);
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (std::size_t j = 0; j < 8; ++j) r[j] += f(first + i + j);
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += f(first + i);
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(first, n2, f) + pairwise_sum(first + n2, n - n2, f);
}

// numpy.sum of x[0..n).
double sum(const double* x, std::size_t n);
// numpy.mean: the pairwise sum divided by n (NaN for n = 0).
double mean(const double* x, std::size_t n);
// numpy.var with the given ddof: the mean of the squared deviations from the mean,
// divided by n - ddof (NaN or an infinity when that is not positive, as numpy gives).
double var(const double* x, std::size_t n, double ddof = 0.0);
// numpy.std: sqrt of var.
double std_dev(const double* x, std::size_t n, double ddof = 0.0);
// Both at once: the mean and the population standard deviation.
void mean_std(const double* x, std::size_t n, double& m, double& s);

bool has_nan(const double* x, std::size_t n);

// The linear quantile at level q (in [0, 1]) of n sorted values without NaN, with
// numpy's index rule and two-sided lerp.  n must be at least 1.
double quantile_sorted(const double* sorted, std::size_t n, double q);

// numpy.quantile(x, q) with the linear method: NaN when x holds a NaN or n = 0.  `work`
// is scratch space.  q must lie in [0, 1].
double quantile(const double* x, std::size_t n, double q, std::vector<double>& work);

// numpy.median: NaN when x holds a NaN or n = 0.
double median(const double* x, std::size_t n, std::vector<double>& work);

// numpy.argmin / numpy.argmax: first index of the extreme, a NaN counting as more extreme
// than every number (the first NaN wins).  n must be at least 1.
std::size_t argmin(const double* x, std::size_t n);
std::size_t argmax(const double* x, std::size_t n);

// numpy.array_split layout: chunk k of `parts` chunks over n values starts at
// chunk_start(n, parts, k) and ends before chunk_start(n, parts, k + 1).
inline std::size_t chunk_start(std::size_t n, std::size_t parts, std::size_t k) {
    const std::size_t q = n / parts, r = n % parts;
    return k * q + (k < r ? k : r);
}

}  // namespace velmora::core::features::npref
