/*
 * Sorts a copy of the series on each call and reads order statistics from it to express spread as
 * a ratio, so the caller's array keeps its order.
 */
#include "core/features/flux.hpp"

#include "core/numeric/npexact.hpp"

#include <vector>

namespace velmora::core::features {

double flux_percentile_ratio(const double* x, std::size_t n, double lower, double upper) {
    std::vector<double> s = numeric::sorted_copy(x, n);
    const double hi = numeric::percentile_nearest_sorted(s.data(), n, upper);
    const double lo = numeric::percentile_nearest_sorted(s.data(), n, lower);
    const double p95 = numeric::percentile_nearest_sorted(s.data(), n, 95.0);
    const double p5 = numeric::percentile_nearest_sorted(s.data(), n, 5.0);
    // The values 0 to 100 with band 40 to 60 give (60 - 40) / (95 - 5), about 0.222.
    return (hi - lo) / (p95 - p5);
}

double percent_difference_flux_percentile(const double* x, std::size_t n) {
    std::vector<double> s = numeric::sorted_copy(x, n);
    const double median = numeric::median_sorted(s.data(), n);
    const double p95 = numeric::percentile_nearest_sorted(s.data(), n, 95.0);
    const double p5 = numeric::percentile_nearest_sorted(s.data(), n, 5.0);
    // A negative median makes the result negative.
    return (p95 - p5) / median;
}

}  // namespace velmora::core::features
