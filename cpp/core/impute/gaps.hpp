// Gap filling along one column of a series: linear interpolation between observed
// values, carrying values forward or backward, and folding a window matrix back onto
// the rows it was cut from.
//
// Columns are read through a stride so that a row-major matrix is filled in place,
// one column at a time.  NaN marks a gap; every other value (infinities included) is
// an observation and is never changed.
#pragma once

#include <cstddef>

namespace velmora::core::impute {

// Fills the gaps that lie between two observations of column y (n values, stride
// `stride`) by straight lines over the positions x (n increasing values; null: the
// row numbers).  Gaps before the first and after the last observation stay NaN.
// Returns the number of values filled.
std::size_t interpolate_linear(double* y, std::size_t n, std::size_t stride, const double* x);

// Each gap takes the nearest observation above it (forward) or below it (backward);
// gaps with no such observation stay NaN.  Return the number of values filled.
std::size_t fill_forward(double* y, std::size_t n, std::size_t stride);
std::size_t fill_backward(double* y, std::size_t n, std::size_t stride);

// A window matrix has one row per window of `order` consecutive rows of an n x cols
// series (n - order + 1 rows), row i holding rows i .. i + order - 1 side by side
// (value (i + k, c) at position k * cols + c).  Writes to out (n x cols, row-major)
// the mean of every copy of each value in the window matrix.
void fold_windows(const double* windows, std::size_t n, std::size_t cols, std::size_t order, double* out);

}  // namespace velmora::core::impute
