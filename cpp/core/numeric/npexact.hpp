// Reductions and order statistics that give, bit for bit, what numpy's own routines give
// on a one-dimensional contiguous float64 array:
//   - sums in numpy's order: the reduction walks the data in buffers of 8192 values and
//     adds each buffer's pairwise sum to a running total that starts at 0.0; a pairwise
//     sum adds blocks of at most 128 values with eight interleaved accumulators (a plain
//     front-to-back sum below eight values) and splits larger ranges in two at a multiple
//     of eight;
//   - numpy.mean, numpy.var / numpy.std with any ddof (two passes: the mean, then the
//     squared deviations summed as above);
//   - numpy.quantile / numpy.percentile with the "linear" method (numpy's index rule and
//     its two-sided lerp), the "nearest" method (half-to-even rank) and numpy.median;
//   - numpy.min / numpy.max / numpy.argmin / numpy.argmax with their NaN rules, and the
//     chunk layout of numpy.array_split.
// Matching the order of the arithmetic keeps a value within an ulp of a mean or a
// percentile on the same side of it as numpy puts it.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace velmora::core::numeric {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values per buffer of numpy's reductions (its default ufunc buffer size).
inline constexpr std::size_t kSumBuffer = 8192;

// The pairwise sum of f(first) ... f(first + n - 1): one buffer's worth of numpy's
// reduction.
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
        const std::size_t whole = n - (n % 8);
        for (; i < whole; i += 8) {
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

// numpy.sum of the array f(first) ... f(first + n - 1): the pairwise sums of its buffers
// of kSumBuffer values added to a running total from 0.0.  0.0 for n == 0.
template <class F>
double sum_of(std::size_t first, std::size_t n, const F& f) {
    double total = 0.0;
    for (std::size_t done = 0; done < n; done += kSumBuffer) {
        const std::size_t len = (n - done < kSumBuffer) ? n - done : kSumBuffer;
        total = total + pairwise_sum(first + done, len, f);
    }
    return total;
}

// numpy.sum of x[0..n).
double sum(const double* x, std::size_t n);

// numpy.mean: sum / n (NaN for n == 0).
double mean(const double* x, std::size_t n);

// x - numpy.mean(x): out[i] = x[i] - mean(x).  out may alias x.
void centre(const double* x, std::size_t n, double* out);

// numpy.var with the given ddof: the squared deviations from the mean summed as numpy
// sums, divided by n - ddof (NaN or an infinity when that is not positive, as numpy gives).
double var(const double* x, std::size_t n, double ddof = 0.0);

// numpy.std: sqrt of var.
double std_dev(const double* x, std::size_t n, double ddof = 0.0);

// Both at once: the mean and the population standard deviation (ddof 0).
void mean_std(const double* x, std::size_t n, double& m, double& s);

// (x - mean) / sd, value by value, as numpy's broadcast arithmetic.  out may alias x.
void standardise(const double* x, std::size_t n, double mean, double sd, double* out);

// numpy.min / numpy.max: NaN when any value is NaN.  n must be at least 1.
double amin(const double* x, std::size_t n);
double amax(const double* x, std::size_t n);

// numpy.argmin / numpy.argmax: first index of the extreme, a NaN counting as more extreme
// than every number (the first NaN wins).  n must be at least 1.
std::size_t argmin(const double* x, std::size_t n);
std::size_t argmax(const double* x, std::size_t n);

bool has_nan(const double* x, std::size_t n);
// The position of the first NaN or infinite value of x[0..n), or n when all are finite.
std::size_t first_non_finite(const double* x, std::size_t n);
std::size_t count_nan(const double* x, std::size_t n);
std::size_t count_zero(const double* x, std::size_t n);

// Copies of x holding only the values that are not NaN / not zero, order kept.
// Return the number of values written to out (out must hold n values).
std::size_t copy_non_nan(const double* x, std::size_t n, double* out);
std::size_t copy_non_zero(const double* x, std::size_t n, double* out);

// x sorted ascending, NaN values last (numpy's sort order).
std::vector<double> sorted_copy(const double* x, std::size_t n);

// numpy's interpolation: a + (b - a) * t, or b - (b - a) * (1 - t) when t >= 0.5.
double lerp(double a, double b, double t);

// numpy.quantile(x, q) with the "linear" method, on the n values of x sorted ascending
// (NaN last): NaN when they hold a NaN or n == 0.  numpy's index rule holds at the edges:
// a virtual index at or past the last value takes the last value for both neighbours
// with the weight measured from index -1, so quantile([1, inf], 1.0) is NaN as in numpy.
double quantile_sorted(const double* sorted, std::size_t n, double q);

// numpy.percentile(x, q) (q in per cent): the fraction q / 100 first, then as above.
double percentile_sorted(const double* sorted, std::size_t n, double q);

// numpy.percentile(x, q, method="nearest") on sorted values: the value at rank
// round-half-to-even((n - 1) * (q / 100)).  NaN when the values hold a NaN or n == 0.
double percentile_nearest_sorted(const double* sorted, std::size_t n, double q);

// numpy.median on sorted values: the middle value or the mean of the two middle values;
// NaN when the values hold a NaN or n == 0.
double median_sorted(const double* sorted, std::size_t n);

// numpy.median of unsorted values, by selection; `work` is scratch space.
double median(const double* x, std::size_t n, std::vector<double>& work);
double median(const double* x, std::size_t n);

// numpy.array_split layout: chunk k of `parts` chunks over n values starts at
// chunk_start(n, parts, k) and ends before chunk_start(n, parts, k + 1).
inline std::size_t chunk_start(std::size_t n, std::size_t parts, std::size_t k) {
    const std::size_t q = n / parts, r = n % parts;
    return k * q + (k < r ? k : r);
}

}  // namespace velmora::core::numeric
