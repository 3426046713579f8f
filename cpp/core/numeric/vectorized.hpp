// Vectorised forms of the reductions of npexact.hpp: the same arithmetic on the same values
// in the same order, so the same bits, run with AVX2 where the processor has it (checked
// once at run time; other processors take the plain loops).
//
// - buffer_sum: numpy's pairwise sum of one buffer.  The pairwise recursion cuts a buffer
//   into blocks of at most 128 values that are summed independently (eight interleaved
//   accumulators each); the blocks are summed four at a time in vector registers and their
//   sums combined along the recursion afterwards, exactly as the recursion adds them.
// - min / max / argmin / argmax keep numpy's rules: NaN wins, the first of equal extremes
//   is the one returned (a signed zero is taken from its first occurrence).
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::numeric::vec {

// True when the vector paths run on this processor.
bool enabled();

// numpy's pairwise sum of x[0..n) taken as one buffer (n of any size: above 128 values it
// is split as numpy splits it).
double pairwise(const double* x, std::size_t n);

// numpy.sum of x[0..n): the pairwise sums of its buffers of `buffer` values added to a
// running total from 0.0.
double sum(const double* x, std::size_t n, std::size_t buffer);

// numpy.sum((x - m) ** 2) computed as numpy computes var's numerator: the deviations,
// their squares (d * d), then the sum above.
double sum_squared_deviations(const double* x, std::size_t n, double m, std::size_t buffer);

// numpy.sum of the powers k (2, 3 or 4) of the deviations d = x - m, each power the rounded
// products d * d, (d * d) * d or (d * d) * (d * d), read off x as the sum goes; buffer at
// most 65,536 values.
double sum_deviation_powers(const double* x, std::size_t n, double m, int k, std::size_t buffer);

// numpy.sum(x * x) (numpy.dot-free form: the squares summed as numpy sums), the squares
// read off x as the sum goes; buffer at most 65,536 values.
double sum_squares(const double* x, std::size_t n, std::size_t buffer);

// numpy.sum(numpy.diff(x)) or, when absolute, numpy.sum(numpy.abs(numpy.diff(x))), the
// changes read off x as the sum goes (0.0 for n < 2); buffer at most 65,536 values.
double sum_changes(const double* x, std::size_t n, bool absolute, std::size_t buffer);

// out[i] = x[i] - m and x[i] /= d: single correctly rounded operations, the same bits in
// any width.  out may alias x.
void subtract(const double* x, std::size_t n, double m, double* out);
void divide(double* x, std::size_t n, double d);

// out[i] = (a[i] - m) * (b[i] - m), each operation rounded.
void deviation_products(const double* a, const double* b, std::size_t n, double m, double* out);

// out[i] = (a[i] * b[i]) * c[i], each product rounded, in this order.
void triple_products(const double* a, const double* b, const double* c, std::size_t n, double* out);

// A buffer of n doubles for the length of one call: for up to a few million values the
// thread's own kept buffer number `slot` (0 to 3; no allocation or page faults per call, and
// two buffers in use at once take two slots), a new one for longer series.  Not zeroed.
class Scratch {
public:
    Scratch(std::size_t n, int slot);
    double* data() { return data_; }

private:
    std::vector<double> own_;
    double* data_ = nullptr;
};

std::size_t count_nan(const double* x, std::size_t n);
bool has_nan(const double* x, std::size_t n);

// numpy.min / numpy.max (NaN when a value is NaN); n >= 1.
double amin(const double* x, std::size_t n);
double amax(const double* x, std::size_t n);

// numpy.argmin / numpy.argmax: index of the first NaN, else of the first extreme; n >= 1.
std::size_t argmin(const double* x, std::size_t n);
std::size_t argmax(const double* x, std::size_t n);

// Index of the first (last) occurrence of the minimum (maximum) of x, found in about one
// pass; false, with index untouched, when x holds a NaN.  n >= 1.
bool extreme_location_if_no_nan(const double* x, std::size_t n, bool maximum, bool last, std::size_t& index);

// Occurrences of the minimum (maximum) of x, counted in about one pass: 0 when x holds a NaN
// (a NaN extreme equals nothing) or n is 0.
std::size_t count_extreme(const double* x, std::size_t n, bool maximum);

// Index of the first / last value equal to v (n when none).
std::size_t find_first(const double* x, std::size_t n, double v);
std::size_t find_last(const double* x, std::size_t n, double v);

// Counts of values strictly above / strictly below / equal to v (NaN counts in none).
std::size_t count_above(const double* x, std::size_t n, double v);
std::size_t count_below(const double* x, std::size_t n, double v);
std::size_t count_equal(const double* x, std::size_t n, double v);

// Number of neighbouring pairs (x[i], x[i+1]) with (x[i] <= mid) != (x[i+1] <= mid).
std::size_t count_crossings(const double* x, std::size_t n, double mid);

// Lag sums out[j] = sum over t < n - k of x[t] * x[t + k], k = k0 + j, for j < count
// (k < n): each a plain running sum from 0.0 in order of t, as a loop over t gives it;
// several lags are summed side by side in vector lanes.
void lag_sums(const double* x, std::size_t n, std::size_t k0, std::size_t count, double* out);

// Moduli of n complex values given as interleaved (re, im) pairs, each exactly what the
// C library's hypot(re, im) returns: its algorithm (a square root corrected by the rounding
// error of the sum of squares) run four at a time where no scaling is needed, hypot itself
// for the other values (zeros, infinities, NaN, extreme magnitudes).
void moduli(const double* z, std::size_t n, double* out);

// Copies the values v with lo <= v <= hi to out, in their order, and counts those below
// lo (NaN in neither); returns the number copied.  out must hold n values.
std::size_t gather_between(const double* x, std::size_t n, double lo, double hi, double* out, std::size_t& below);

}  // namespace velmora::core::numeric::vec
