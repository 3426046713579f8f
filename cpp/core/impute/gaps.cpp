/*
 * Fills NaN gaps in place, or averages overlapping windows back into a series. Interpolation and
 * carrying each make one pass over a strided column, remembering only the latest observation.
 * Running them in sequence matters: whichever comes first decides the inner gaps, and a carry can
 * then fill the ends that interpolation leaves.
 */
#include "core/impute/gaps.hpp"

#include <cmath>
#include <vector>

namespace velmora::core::impute {

std::size_t interpolate_linear(double* y, std::size_t n, std::size_t stride, const double* x) {
    std::size_t filled = 0;
    std::size_t last = n;  // index of the latest observation, n while none was seen
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(y[i * stride])) continue;
        // A gap is filled only once its closing observation is found, so leading and trailing gaps
        // are untouched.
        if (last != n && i > last + 1) {
            const double y0 = y[last * stride], y1 = y[i * stride];
            const double x0 = x ? x[last] : static_cast<double>(last);
            const double x1 = x ? x[i] : static_cast<double>(i);
            const double span = x1 - x0;
            for (std::size_t k = last + 1; k < i; ++k) {
                const double xk = x ? x[k] : static_cast<double>(k);
                // Equal positions on both sides give no slope: take the earlier value.
                const double t = span != 0.0 ? (xk - x0) / span : 0.0;
                // With 10 at position 0 and 20 at position 4, position 1 has t = 0.25 and becomes
                // 12.5.
                y[k * stride] = y0 + t * (y1 - y0);
            }
            filled += i - last - 1;
        }
        last = i;
    }
    return filled;
}

namespace {

// Carries the latest observation over the gaps, walking up (forward) or down the column.
std::size_t carry(double* y, std::size_t n, std::size_t stride, bool forward) {
    std::size_t filled = 0;
    bool seen = false;
    double value = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        // Backward filling visits the same cells from the last row to the first, so one loop
        // serves both directions.
        double& v = y[(forward ? k : n - 1 - k) * stride];
        if (!std::isnan(v)) {
            value = v;
            seen = true;
        } else if (seen) {
            v = value;
            ++filled;
        }
    }
    return filled;
}

}  // namespace

std::size_t fill_forward(double* y, std::size_t n, std::size_t stride) { return carry(y, n, stride, true); }

std::size_t fill_backward(double* y, std::size_t n, std::size_t stride) { return carry(y, n, stride, false); }

void fold_windows(const double* windows, std::size_t n, std::size_t cols, std::size_t order, double* out) {
    const std::size_t width = order * cols;
    std::vector<double> count(n, 0.0);
    // Zeroing comes before the early return, so an order of 0 or one above n yields zeros.
    for (std::size_t j = 0; j < n * cols; ++j) out[j] = 0.0;
    if (order == 0 || n < order) return;
    const std::size_t rows = n - order + 1;
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = windows + i * width;
        for (std::size_t k = 0; k < order; ++k) {
            double* target = out + (i + k) * cols;
            for (std::size_t c = 0; c < cols; ++c) target[c] += row[k * cols + c];
            count[i + k] += 1.0;
        }
    }
    // Every row is covered by at least one window here, so no count is zero: n = 4 and order = 2
    // give counts 1, 2, 2, 1.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < cols; ++c) out[r * cols + c] /= count[r];
}

}  // namespace velmora::core::impute
