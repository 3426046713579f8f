/*
 * Averages overlapping forecasts by timestamp: out gathers the sums while counts tracks how many
 * non-NaN values each timestamp received, and a last pass divides.
 */
#include "core/stats/stacked_forecasts.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::core::stats {

// Without the zero case, forecasts - 1 would wrap around; 3 forecasts of 4 values span 6
// timestamps.
std::size_t stacked_span(std::size_t forecasts, std::size_t h) { return forecasts == 0 ? 0 : forecasts - 1 + h; }

void average_stacked(const double* pred, std::size_t forecasts, std::size_t h, double* out) {
    const std::size_t span = stacked_span(forecasts, h);
    std::vector<std::size_t> counts(span, 0);
    for (std::size_t t = 0; t < span; ++t) out[t] = 0.0;
    for (std::size_t s = 0; s < forecasts; ++s) {
        const double* row = pred + s * h;
        for (std::size_t j = 0; j < h; ++j) {
            if (std::isnan(row[j])) continue;
            out[s + j] += row[j];
            ++counts[s + j];
        }
    }
    for (std::size_t t = 0; t < span; ++t)
        out[t] = counts[t] == 0 ? std::numeric_limits<double>::quiet_NaN() : out[t] / static_cast<double>(counts[t]);
}

}  // namespace velmora::core::stats
