#include "core/stats/crossings.hpp"

#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::stats {

double mean_crossing_period(const double* s, std::size_t n) {
    std::vector<double> points;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // NaN compares false both ways, so a NaN never starts or ends a crossing.
        if (s[i] < 0.0 && s[i + 1] >= 0.0) points.push_back(static_cast<double>(i) - s[i] / (s[i + 1] - s[i]));
    }
    if (points.size() < 2) return numeric::kNaN;
    std::vector<double> gaps(points.size() - 1);
    for (std::size_t j = 0; j + 1 < points.size(); ++j) gaps[j] = points[j + 1] - points[j];
    return numeric::mean(gaps.data(), gaps.size());
}

}  // namespace velmora::core::stats
