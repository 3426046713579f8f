/*
 * Splits off a validation tail, scores predictions on it and merges the members' outputs with
 * their bounds. The functions share no state and write into buffers the caller has sized.
 */
#include "core/ensemble/combine.hpp"

#include <cmath>
#include <limits>

#include "core/numeric/npexact.hpp"

namespace velmora::core::ensemble {

std::size_t holdout_rows(std::size_t n, double fraction, std::size_t min_train) {
    // Written as a negation so that a NaN fraction is refused too.
    if (!(fraction > 0.0 && fraction < 1.0)) return 0;
    std::size_t held = static_cast<std::size_t>(std::floor(static_cast<double>(n) * fraction));
    if (held < 1) held = 1;
    // held >= n is tested first, as n - held would wrap for n = 0, where held has been raised to
    // 1.
    if (held >= n || n - held < min_train) return 0;
    return held;
}

double mean_squared_error(const double* pred, const double* truth, std::size_t count) {
    if (count == 0) return numeric::kNaN;
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(pred[i])) return std::numeric_limits<double>::infinity();
        const double d = pred[i] - truth[i];
        total += d * d;
    }
    return total / static_cast<double>(count);
}

void combine_members(const double* preds, std::size_t members, std::size_t rows, std::size_t k, const double* weight,
                     const double* intercept, double* out) {
    const std::size_t cells = rows * k;
    // c % k is the output a cell belongs to, as cells run row by row.
    for (std::size_t c = 0; c < cells; ++c) out[c] = intercept[c % k];
    for (std::size_t m = 0; m < members; ++m) {
        const double* p = preds + m * cells;
        const double* w = weight + m * k;
        for (std::size_t c = 0; c < cells; ++c) out[c] += w[c % k] * p[c];
    }
}

void enclose(const double* point, std::size_t cells, double* low, double* high) {
    for (std::size_t c = 0; c < cells; ++c) {
        // Both comparisons are false for a NaN point.
        if (point[c] < low[c]) low[c] = point[c];
        if (point[c] > high[c]) high[c] = point[c];
    }
}

std::vector<std::size_t> even_shares(std::size_t total, std::size_t parts) {
    std::vector<std::size_t> shares(parts, 0);
    if (parts == 0) return shares;
    // 10 items for 4 takers give 3, 3, 2, 2.
    for (std::size_t i = 0; i < parts; ++i) shares[i] = total / parts + (i < total % parts ? 1 : 0);
    return shares;
}

}  // namespace velmora::core::ensemble
