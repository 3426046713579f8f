#include "core/engine/scale.hpp"

#include <algorithm>
#include <vector>

#include "core/features/trend.hpp"

namespace velmora::core::engine {

namespace {
// Forecasts more than this share of the range beyond the values seen run away; on the
// scale of the logarithms, more than the whole range (a forecast a little below the quiet
// hours of a series that fades is no runaway, one towards minus infinity is).
constexpr double kRunAway = 0.5;
constexpr double kLogRunAway = 1.0;
}  // namespace

namespace {

// Range, width and slope of v.
void span_of(const std::vector<double>& v, double& lo, double& hi, double& width, double& drift) {
    const auto [l, h] = std::minmax_element(v.begin(), v.end());
    lo = *l;
    hi = *h;
    width = std::max(hi - lo, std::numeric_limits<double>::min());
    drift = v.size() >= 2 ? std::fabs(features::position_regression(v.data(), v.size()).slope) : 0.0;
}

// How far x lies beyond [lo, hi] widened by `share` of its width and for h steps ahead, as
// a share of the width.
double beyond(double x, std::size_t h, double lo, double hi, double width, double drift, double share) {
    const double slack = share * width + drift * static_cast<double>(h);
    return std::max(0.0, std::max(x - (hi + slack), (lo - slack) - x) / width);
}

}  // namespace

ForecastBand ForecastBand::of(const double* y, std::size_t n, const ValueScale& scale) {
    ForecastBand b;
    b.scale = scale;
    if (n == 0) return b;
    std::vector<double> v(n);
    for (std::size_t t = 0; t < n; ++t) v[t] = scale.original(y[t]);
    span_of(v, b.lo, b.hi, b.width, b.drift);
    if (scale.logged()) span_of(std::vector<double>(y, y + n), b.log_lo, b.log_hi, b.log_width, b.log_drift);
    return b;
}

double ForecastBand::excess(double v, std::size_t h) const {
    if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
    double out = beyond(v, h, lo, hi, width, drift, kRunAway);
    if (scale.logged()) {
        // At or below -c there is no logarithm: the forecast has run away for good.
        const double shifted = v + scale.log_offset;
        if (!(shifted > 0.0)) return std::numeric_limits<double>::infinity();
        out = std::max(out, beyond(std::log(shifted), h, log_lo, log_hi, log_width, log_drift, kLogRunAway));
    }
    return out;
}

}  // namespace velmora::core::engine
