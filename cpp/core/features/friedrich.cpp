#include "core/features/friedrich.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric/npexact.hpp"

namespace velmora::core::features {

namespace {

// pandas' group mean: a compensated (Kahan) sum over the non-NaN values, divided by their
// count; an infinite value resets the compensation so that the sum stays infinite.
struct KahanMean {
    double sum = 0.0, comp = 0.0;
    std::size_t count = 0;
    void add(double v) {
        if (std::isnan(v)) return;
        ++count;
        const double y = v - comp;
        const double t = sum + y;
        comp = t - sum - y;
        if (std::isnan(comp)) comp = 0.0;
        sum = t;
    }
    double value() const { return count == 0 ? numeric::kNaN : sum / static_cast<double>(count); }
};

}  // namespace

bool friedrich_bin_means(const double* x, std::size_t n, std::size_t r, std::vector<double>& x_mean,
                         std::vector<double>& y_mean) {
    x_mean.clear();
    y_mean.clear();
    const std::size_t m = n == 0 ? 0 : n - 1;  // signal values
    std::vector<double> sorted = numeric::sorted_copy(x, m);
    std::size_t valid = 0;
    while (valid < m && !std::isnan(sorted[valid])) ++valid;
    // Edges: qcut's levels linspace(0, 1, r + 1) go through pandas' percentiles (times
    // 100, then numpy divides by 100 again), which fixes their last bits.
    std::vector<double> edges(r + 1);
    const double step = 1.0 / static_cast<double>(r);
    for (std::size_t k = 0; k <= r; ++k) {
        const double level = k == r ? 1.0 : static_cast<double>(k) * step;
        edges[k] = valid == 0 ? numeric::kNaN : numeric::percentile_sorted(sorted.data(), valid, level * 100.0);
    }
    if (r + 1 != 2) {
        // qcut refuses equal edges (all NaN edges count as equal too)
        for (std::size_t k = 1; k <= r; ++k) {
            const bool same = (edges[k] == edges[k - 1]) || (std::isnan(edges[k]) && std::isnan(edges[k - 1]));
            if (same) return false;
        }
    }
    std::vector<KahanMean> xs(r), ys(r);
    for (std::size_t i = 0; i < m; ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        // searchsorted(edges, v, side="left"): the first edge >= v; right-closed bins with
        // the lowest edge included
        std::size_t id = static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), v) - edges.begin());
        if (v == edges[0]) id = 1;
        if (id == 0 || id == r + 1) continue;
        xs[id - 1].add(v);
        ys[id - 1].add(x[i + 1] - x[i]);
    }
    for (std::size_t b = 0; b < r; ++b) {
        const double xm = xs[b].value(), ym = ys[b].value();
        if (std::isnan(xm) || std::isnan(ym)) continue;
        x_mean.push_back(xm);
        y_mean.push_back(ym);
    }
    return true;
}

}  // namespace velmora::core::features
