#include "core/engine/scale.hpp"

#include <algorithm>
#include <vector>

#include "core/features/trend.hpp"

namespace velmora::core::engine {

namespace {
// Forecasts more than this share of the range beyond the values seen run away.
constexpr double kRunAway = 0.5;
}  // namespace

ForecastBand ForecastBand::of(const double* y, std::size_t n, const ValueScale& scale) {
    ForecastBand b;
    if (n == 0) return b;
    std::vector<double> v(n);
    for (std::size_t t = 0; t < n; ++t) v[t] = scale.original(y[t]);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    b.lo = *lo;
    b.hi = *hi;
    b.width = std::max(b.hi - b.lo, std::numeric_limits<double>::min());
    b.drift = n >= 2 ? std::fabs(features::position_regression(v.data(), n).slope) : 0.0;
    return b;
}

double ForecastBand::excess(double v, std::size_t h) const {
    if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
    const double slack = kRunAway * width + drift * static_cast<double>(h);
    return std::max(0.0, std::max(v - (hi + slack), (lo - slack) - v) / width);
}

}  // namespace velmora::core::engine
