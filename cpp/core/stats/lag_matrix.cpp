#include "core/stats/lag_matrix.hpp"

#include <cmath>

namespace velmora::core::stats {

LagFrame build_lag_frame(const double* x, std::size_t n, std::int64_t lookback, std::int64_t step_ahead) {
    LagFrame f;
    f.features = lookback > 1 ? static_cast<std::size_t>(lookback) : 1;
    const std::int64_t sn = static_cast<std::int64_t>(n);
    // A step whose window or target falls outside the series has a missing value there.
    const std::int64_t first = static_cast<std::int64_t>(f.features) - 1;
    for (std::int64_t t = first; t < sn; ++t) {
        const std::int64_t target = t + step_ahead;
        if (target < 0 || target >= sn) continue;
        if (std::isnan(x[target])) continue;
        bool ok = true;
        for (std::size_t k = 0; k < f.features && ok; ++k) ok = !std::isnan(x[t - static_cast<std::int64_t>(k)]);
        if (ok) f.time.push_back(static_cast<std::size_t>(t));
    }
    f.rows = f.time.size();
    f.x.resize(f.rows * f.features);
    f.y.resize(f.rows);
    for (std::size_t r = 0; r < f.rows; ++r) f.y[r] = x[static_cast<std::int64_t>(f.time[r]) + step_ahead];
    for (std::size_t k = 0; k < f.features; ++k) {
        double* col = f.x.data() + k * f.rows;
        for (std::size_t r = 0; r < f.rows; ++r) col[r] = x[f.time[r] - k];
    }
    return f;
}

LagFrame take_rows(const LagFrame& frame, const std::int64_t* positions, std::size_t count) {
    LagFrame out;
    out.features = frame.features;
    out.rows = count;
    out.x.resize(count * frame.features);
    out.y.resize(count);
    out.time.resize(count);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t p = static_cast<std::size_t>(positions[r]);
        out.y[r] = frame.y[p];
        out.time[r] = frame.time[p];
    }
    for (std::size_t k = 0; k < frame.features; ++k) {
        const double* src = frame.x.data() + k * frame.rows;
        double* dst = out.x.data() + k * count;
        for (std::size_t r = 0; r < count; ++r) dst[r] = src[static_cast<std::size_t>(positions[r])];
    }
    return out;
}

}  // namespace velmora::core::stats
