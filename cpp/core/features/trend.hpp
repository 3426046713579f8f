// Trend of a series in time order: the least-squares line against the positions
// 0 .. n-1 and the balance of rising and falling steps at the end of the series.
#pragma once

#include <cstddef>

namespace velmora::core::features {

struct LineFit {
    double slope;
    double r;  // correlation coefficient: 0 when either spread is 0, clipped to [-1, 1]
};

// Least-squares regression of x on its positions; n >= 2.
LineFit position_regression(const double* x, std::size_t n);

// Over the values x[start .. n): the number of rising steps minus the number of
// non-rising ones (a NaN step counts in neither).
long long step_balance(const double* x, std::size_t n, std::size_t start);

}  // namespace velmora::core::features
