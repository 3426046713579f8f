#include "core/features/differences.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

void relative_differencing(const double* x, std::size_t n, double floor, double* out) {
    if (n == 0) return;
    auto floored = [floor](double v) { return std::fabs(v) > floor ? v : floor; };
    out[0] = std::isnan(x[0]) ? numeric::kNaN : 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::isnan(x[i]) || std::isnan(x[i - 1])) {
            out[i] = numeric::kNaN;
            continue;
        }
        const double prev = floored(x[i - 1]);
        double r = (floored(x[i]) - prev) / prev;
        if (r < -1e8)
            r = -1e8;
        else if (r > 1e8)
            r = 1e8;
        out[i] = r;
    }
}

namespace {

// Index of the nearest level by a scan of every level: the first index wins and a later
// one replaces it only when strictly nearer (a NaN distance never does).
std::int64_t nearest_by_scan(const std::vector<double>& level, double z) {
    std::int64_t best = 0;
    double best_d = std::fabs(level[0] - z);
    for (std::size_t k = 1; k < level.size(); ++k) {
        const double d = std::fabs(level[k] - z);
        if (d < best_d) {
            best_d = d;
            best = static_cast<std::int64_t>(k);
        }
    }
    return best;
}

}  // namespace

void quantize(const double* x, std::size_t n, std::int64_t levels, std::int64_t* out) {
    const std::size_t q = static_cast<std::size_t>(levels);
    std::vector<double> sorted;
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) sorted.push_back(x[i]);
    }
    const std::size_t m = sorted.size();
    if (m == 0) {
        std::fill(out, out + n, 0);  // every distance is NaN: index 0 is never replaced
        return;
    }
    std::sort(sorted.begin(), sorted.end());

    // The levels as a pandas Series quantile gives them: the probability goes through a
    // percentage (k / levels * 100, then / 100) before it meets the sorted values.
    std::vector<double> level(q);
    for (std::size_t k = 0; k < q; ++k) {
        const double p = static_cast<double>(k) / static_cast<double>(levels);
        level[k] = numeric::quantile_sorted(sorted.data(), m, (p * 100.0) / 100.0);
    }

    // With finite, non-decreasing levels, distances fall towards the value from either
    // side, so the nearest level is found by binary search; otherwise scan.
    bool ordered = true;
    for (std::size_t k = 0; k < q && ordered; ++k) {
        ordered = std::isfinite(level[k]) && (k == 0 || level[k - 1] <= level[k]);
    }

    for (std::size_t i = 0; i < n; ++i) {
        const double z = x[i];
        if (std::isnan(z)) {
            out[i] = 0;
            continue;
        }
        if (!ordered || !std::isfinite(z)) {
            out[i] = nearest_by_scan(level, z);
            continue;
        }
        // First level above z; levels [0, up) lie at or below it.
        const std::size_t up =
            static_cast<std::size_t>(std::upper_bound(level.begin(), level.end(), z) - level.begin());
        std::size_t pick;
        if (up == 0) {
            pick = 0;
        } else {
            // Distances z - level[k] do not grow with k below `up`: the nearest ones form
            // a block ending at up - 1, and its first index is the lowest that ties.
            const double dl = z - level[up - 1];
            const std::size_t first = static_cast<std::size_t>(
                std::partition_point(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(up),
                                     [z, dl](double v) { return z - v > dl; }) -
                level.begin());
            pick = first;
            if (up < q && level[up] - z < dl) pick = up;
        }
        out[i] = static_cast<std::int64_t>(pick);
    }
}

}  // namespace velmora::core::features
