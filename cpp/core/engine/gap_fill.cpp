/*
 * Fills the NaN runs of one strided series in place, scanning forward for previous and linear and
 * backward for next. Writes land only on positions the scan has passed, so a filled value is not
 * taken for a valid one.
 */
#include "core/engine/gap_fill.hpp"

#include <cmath>

namespace velmora::core::engine {

void fill_gaps(double* x, std::size_t n, std::size_t stride, GapFill kind) {
    auto at = [&](std::size_t i) -> double& { return x[i * stride]; };
    if (kind == GapFill::previous) {
        bool have = false;
        double last = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(at(i))) {
                if (have) at(i) = last;
            } else {
                have = true;
                last = at(i);
            }
        }
        return;
    }
    if (kind == GapFill::next) {
        bool have = false;
        double next = 0.0;
        // Comparing before decrementing visits n - 1 down to 0 without wrapping the unsigned
        // index.
        for (std::size_t i = n; i-- > 0;) {
            if (std::isnan(at(i))) {
                if (have) at(i) = next;
            } else {
                have = true;
                next = at(i);
            }
        }
        return;
    }
    // linear
    std::size_t prev = n;  // index of the last valid value, n when none yet
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(at(i))) continue;
        if (prev == n) {
            for (std::size_t j = 0; j < i; ++j) at(j) = at(i);
        } else if (i > prev + 1) {
            const double a = at(prev), b = at(i);
            const double span = static_cast<double>(i - prev);
            // With 2, NaN, NaN, 8 the span is 3 and the gap becomes 4 and 6.
            for (std::size_t j = prev + 1; j < i; ++j) at(j) = a + (b - a) * static_cast<double>(j - prev) / span;
        }
        prev = i;
    }
    // A series without valid values leaves prev at n and stays NaN.
    if (prev != n)
        for (std::size_t j = prev + 1; j < n; ++j) at(j) = at(prev);
}

}  // namespace velmora::core::engine
