/*
 * Maps a series to a new one, value by value, in the caller's output buffer. Only the z-score
 * depends on the whole series; the other transforms treat each value alone, so a NaN there affects
 * just its own element.
 */
#include "core/features/transforms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

void z_score(const double* x, std::size_t n, double* out) {
    if (n == 0) return;
    // Equality is tested directly because rounding in the mean could leave equal values a tiny
    // nonzero deviation. A single value counts as constant, so n = 1 gives NaN.
    bool constant = true;
    for (std::size_t i = 1; i < n && constant; ++i) constant = (x[i] == x[0]);
    if (constant || numeric::has_nan(x, n)) {
        std::fill(out, out + n, numeric::kNaN);
        return;
    }
    double m, s;
    numeric::mean_std(x, n, m, s);
    numeric::standardise(x, n, m, s, out);
}

void fisher(const double* x, std::size_t n, double* out) {
    constexpr double eps = 1e-08;
    // artanh is infinite at -1 and 1; the clipped bounds keep it finite, about 9.56 for v = 1.
    const double lo = eps - 1.0, hi = 1.0 - eps;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (std::isnan(v)) {
            out[i] = v;
            continue;
        }
        out[i] = std::atanh(std::min(std::max(v, lo), hi));
    }
}

void ans_combe(const double* x, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 2.0 * std::sqrt(x[i] + 0.375);
}

void logit(const double* x, std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (v < 0.3 || v > 0.65) {
            out[i] = std::log(v / (1.0 - v));
        } else {
            // log(v / (1 - v)) loses precision near 0.5; this form keeps it.
            const double s = 2.0 * (v - 0.5);
            // 1 + s is 2v and 1 - s is 2(1 - v), so the ratio is unchanged: v = 0.6 gives s = 0.2
            // and ln(1.2 / 0.8) = ln(1.5). NaN fails both range tests, lands here and stays NaN.
            out[i] = std::log1p(s) - std::log1p(-s);
        }
    }
}

void box_cox(const double* x, std::size_t n, double lambda, double floor, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        // The comparison is false for a NaN value, so the NaN is kept instead of being replaced by
        // the floor.
        const double m = floor > x[i] ? floor : x[i];
        out[i] = std::log(m);
    }
    // `out` already holds ln(m), which is the result for a small lambda and the input of the
    // second pass otherwise. With lambda = 0.5 and m = 4 that pass gives (2 - 1) / 0.5 = 2.
    if (std::fabs(lambda) <= 0.01) return;
    for (std::size_t i = 0; i < n; ++i) out[i] = (std::exp(lambda * out[i]) - 1.0) / lambda;
}

}  // namespace velmora::core::features
