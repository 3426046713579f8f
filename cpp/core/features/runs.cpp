#include "core/features/runs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

namespace {

template <class Flag>
long long longest_run(std::size_t n, Flag flag) {
    if (n < 2) return 0;
    long long best = 0, cur = 0;
    for (std::size_t i = 0; i < n; ++i) {
        cur = flag(i) ? cur + 1 : 0;
        if (cur > best) best = cur;
    }
    return best;
}

long long crossings(const double* x, std::size_t n, double midline) {
    return static_cast<long long>(numeric::vec::count_crossings(x, n, midline));
}

}  // namespace

long long mean_relative_count(const double* x, std::size_t n, double m, int which) {
    if (which == 0) return longest_run(n, [x, m](std::size_t i) { return x[i] >= m; });
    if (which == 1) return longest_run(n, [x, m](std::size_t i) { return x[i] <= m; });
    if (n == 0) return 0;
    return crossings(x, n, m);
}

long long longest_strike_above_mean(const double* x, std::size_t n) {
    return mean_relative_count(x, n, numeric::mean(x, n), 0);
}

long long longest_strike_below_mean(const double* x, std::size_t n) {
    return mean_relative_count(x, n, numeric::mean(x, n), 1);
}

long long mean_crossing_points(const double* x, std::size_t n) {
    if (n == 0) return 0;
    return mean_relative_count(x, n, numeric::mean(x, n), 2);
}

long long median_crossing_points(const double* x, std::size_t n) {
    if (n == 0) return 0;
    std::vector<double> work;
    return crossings(x, n, numeric::median(x, n, work));
}

bool flat_spots(const double* x, std::size_t n, long long& result) {
    constexpr int bins = 10;
    double mn = 0.0, mx = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        if (!any || v < mn) mn = v;
        if (!any || v > mx) mx = v;
        any = true;
    }
    if (!any || std::isinf(mn) || std::isinf(mx)) return false;

    // Edges as an equal-width cut lays them out: linspace over the range, then the lowest
    // edge lowered by 0.1 % of the range; a constant series is padded by 0.1 % first.
    double edge[bins + 1];
    auto linspace = [&edge](double start, double stop) {
        const double delta = stop - start;
        const double step = delta / bins;
        for (int k = 0; k <= bins; ++k) {
            edge[k] =
                (step == 0.0) ? (static_cast<double>(k) / bins) * delta + start : static_cast<double>(k) * step + start;
        }
        edge[bins] = stop;
    };
    if (mn == mx) {
        const double lo = mn - (mn != 0.0 ? 0.001 * std::fabs(mn) : 0.001);
        const double hi = mx + (mx != 0.0 ? 0.001 * std::fabs(mx) : 0.001);
        linspace(lo, hi);
    } else {
        linspace(mn, mx);
        edge[0] -= (mx - mn) * 0.001;
    }
    double sorted[bins + 1];
    std::copy(edge, edge + bins + 1, sorted);
    std::sort(sorted, sorted + bins + 1);
    for (int k = 0; k < bins; ++k) {
        if (sorted[k] == sorted[k + 1]) return false;
    }

    // Label: the bin k with edge[k] < v <= edge[k+1] (edge[0] itself in bin 0); values
    // outside the edges and NaN get none, and a value without a label joins no run.
    auto label = [&edge](double v) -> int {
        if (std::isnan(v)) return -1;
        if (v == edge[0]) return 0;
        const int idx = static_cast<int>(std::lower_bound(edge, edge + bins + 1, v) - edge);
        if (idx == 0 || idx == bins + 1) return -1;
        return idx - 1;
    };
    long long best = 0, cur = 0;
    int prev = -2;
    for (std::size_t i = 0; i < n; ++i) {
        const int l = label(x[i]);
        cur = (l >= 0 && l == prev) ? cur + 1 : 1;
        prev = l;
        if (cur > best) best = cur;
    }
    result = best;
    return true;
}

double outlier_segment_count(const double* x, std::size_t n, long long consecutive) {
    const double windows = static_cast<double>(static_cast<long long>(n) - consecutive + 1);
    if (consecutive <= 0) return 0.0 / windows;
    double m, s;
    numeric::mean_std(x, n, m, s);
    const double upper = m + 2.0 * s, lower = m - 2.0 * s;
    // A window counts when all its values lie outside the band: a run of L outlying
    // values holds max(0, L - consecutive + 1) such windows.
    const long long c = consecutive;
    long long count = 0, run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        run = (x[i] > upper || x[i] < lower) ? run + 1 : 0;
        if (run >= c) ++count;
    }
    return static_cast<double>(count) / windows;
}

}  // namespace velmora::core::features
