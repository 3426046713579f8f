/*
 * Turns a series into a regression frame in two passes: one picks the time steps whose window and
 * target are usable, the other copies those values out. The copying pass checks nothing, so it
 * needs steps picked with the same series, features and step_ahead.
 */
#include "core/stats/lag_matrix.hpp"

#include <cmath>

namespace velmora::core::stats {

std::size_t lag_features(std::int64_t lookback) { return lookback > 1 ? static_cast<std::size_t>(lookback) : 1; }

std::vector<std::size_t> lag_frame_steps(const double* x, std::size_t n, std::size_t features,
                                         std::int64_t step_ahead) {
    std::vector<std::size_t> steps;
    const std::int64_t sn = static_cast<std::int64_t>(n);
    // Steps before features - 1 lack part of their window.
    for (std::int64_t t = static_cast<std::int64_t>(features) - 1; t < sn; ++t) {
        // Signed arithmetic lets a negative step_ahead give a target below 0, caught next. With n
        // = 5, features = 3 and step_ahead = 1, t = 2 and 3 pass, while t = 4 wants x[5].
        const std::int64_t target = t + step_ahead;
        if (target < 0 || target >= sn) continue;
        if (std::isnan(x[target])) continue;
        bool ok = true;
        for (std::size_t k = 0; k < features && ok; ++k) ok = !std::isnan(x[t - static_cast<std::int64_t>(k)]);
        if (ok) steps.push_back(static_cast<std::size_t>(t));
    }
    return steps;
}

LagFrame lag_frame_at(const double* x, const std::vector<std::size_t>& steps, std::size_t features,
                      std::int64_t step_ahead) {
    LagFrame f;
    f.features = features;
    f.rows = steps.size();
    f.time = steps;
    f.x.resize(f.rows * features);
    f.y.resize(f.rows);
    for (std::size_t r = 0; r < f.rows; ++r) f.y[r] = x[static_cast<std::int64_t>(steps[r]) + step_ahead];
    for (std::size_t k = 0; k < features; ++k) {
        double* col = f.x.data() + k * f.rows;
        for (std::size_t r = 0; r < f.rows; ++r) col[r] = x[steps[r] - k];
    }
    return f;
}

}  // namespace velmora::core::stats
