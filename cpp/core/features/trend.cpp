/*
 * Measures the direction of a series in two independent ways: a straight-line fit from centred
 * sums of squares and products, and a count of step signs. Neither keeps state between calls.
 */
#include "core/features/trend.hpp"

#include <cmath>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

LineFit position_regression(const double* x, std::size_t n) {
    // Mean of the positions 0 .. n-1; n = 4 gives 1.5 and sxx = 5. With n = 0 the unsigned n - 1
    // would wrap.
    const double tm = static_cast<double>(n - 1) / 2.0;
    const double xm = numeric::mean(x, n);
    const double sxx = numeric::sum_of(0, n, [tm](std::size_t i) {
        const double d = static_cast<double>(i) - tm;
        return d * d;
    });
    const double syy = numeric::sum_of(0, n, [x, xm](std::size_t i) {
        const double d = x[i] - xm;
        return d * d;
    });
    const double sxy =
        numeric::sum_of(0, n, [x, xm, tm](std::size_t i) { return (static_cast<double>(i) - tm) * (x[i] - xm); });
    LineFit fit;
    fit.slope = sxy / sxx;
    if (sxx == 0.0 || syy == 0.0) {
        fit.r = 0.0;
    } else {
        // The roots are taken separately so that the product of the two sums cannot overflow.
        // Rounding can push r slightly past 1 on a perfect line, hence the clipping; a NaN passes
        // both tests unchanged.
        double r = sxy / (std::sqrt(sxx) * std::sqrt(syy));
        if (r > 1.0)
            r = 1.0;
        else if (r < -1.0)
            r = -1.0;
        fit.r = r;
    }
    return fit;
}

long long step_balance(const double* x, std::size_t n, std::size_t start) {
    long long up = 0, down = 0;
    // Writing i + 1 < n avoids wrapping at n = 0. Values 1, 3, 3, 2 from start 0 give one rise and
    // two non-rises, so -1.
    for (std::size_t i = start; i + 1 < n; ++i) {
        const double d = x[i + 1] - x[i];
        if (d > 0)
            ++up;
        else if (d <= 0)
            ++down;
    }
    return up - down;
}

}  // namespace velmora::core::features
