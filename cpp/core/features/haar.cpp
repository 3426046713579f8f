#include "core/features/haar.hpp"

#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::core::features {

namespace {

// Counts of the distinct values of v, most frequent first, equal counts in the order of
// first occurrence; values equal as numbers are one value (0.0 and -0.0), every NaN is
// its own value.
std::vector<std::size_t> distinct_counts(const double* v, std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Numbers by value (first occurrence first among equals); NaN values after them.
    std::stable_sort(order.begin(), order.end(), [v](std::size_t a, std::size_t b) {
        const bool na = std::isnan(v[a]), nb = std::isnan(v[b]);
        if (na || nb) return !na && nb;
        return v[a] < v[b];
    });
    struct Group {
        std::size_t first;
        std::size_t count;
    };
    std::vector<Group> groups;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (!groups.empty() && !std::isnan(v[i]) && v[order[k - 1]] == v[i]) {
            ++groups.back().count;
        } else {
            groups.push_back({i, 1});
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.first < b.first; });
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
    std::vector<std::size_t> counts(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) counts[g] = groups[g].count;
    return counts;
}

// scipy.stats.entropy of the probabilities count / n: normalised by their sum, then the
// pairwise sum of -p ln p.
double entropy_of_counts(const std::vector<std::size_t>& counts, std::size_t n) {
    const std::size_t k = counts.size();
    std::vector<double> p(k);
    for (std::size_t i = 0; i < k; ++i) p[i] = static_cast<double>(counts[i]) / static_cast<double>(n);
    const double total = numeric::sum(p.data(), k);
    for (std::size_t i = 0; i < k; ++i) {
        const double q = 1.0 * p[i] / total;
        p[i] = std::isnan(q)
                   ? q
                   : (q > 0.0 ? -q * std::log(q) : (q == 0.0 ? 0.0 : -std::numeric_limits<double>::infinity()));
    }
    return numeric::sum(p.data(), k);
}

}  // namespace

HaarBandStats haar_band_stats(const double* v, std::size_t n) {
    HaarBandStats r{};
    r.entropy = n == 0 ? 0.0 : entropy_of_counts(distinct_counts(v, n), n);

    // NaN-ignoring statistics (numpy's nan* routines): sums run over the whole band with
    // zeros in place of NaN values, divided by the number of values.
    std::vector<double> filled(v, v + n);
    std::size_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(filled[i]))
            filled[i] = 0.0;
        else
            ++valid;
    }
    const double cnt = static_cast<double>(valid);
    r.mean = valid == 0 ? numeric::kNaN : numeric::sum(filled.data(), n) / cnt;
    if (valid == 0) {
        r.var = numeric::kNaN;
    } else {
        std::vector<double> sq(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = std::isnan(v[i]) ? 0.0 : filled[i] - r.mean;
            sq[i] = d * d;
        }
        r.var = numeric::sum(sq.data(), n) / cnt;
    }
    r.std = std::sqrt(r.var);
    {
        std::vector<double> a(n);
        for (std::size_t i = 0; i < n; ++i) a[i] = std::isnan(v[i]) ? 0.0 : std::sqrt(v[i] * v[i]);
        r.mean_abs = valid == 0 ? numeric::kNaN : numeric::sum(a.data(), n) / cnt;
    }

    std::vector<double> kept(n);
    const std::size_t m = numeric::copy_non_nan(v, n, kept.data());
    kept.resize(m);
    std::sort(kept.begin(), kept.end());
    if (m == 0) {
        r.p5 = r.p25 = r.p75 = r.p95 = r.p50 = numeric::kNaN;
    } else {
        r.p5 = numeric::percentile_sorted(kept.data(), m, 5.0);
        r.p25 = numeric::percentile_sorted(kept.data(), m, 25.0);
        r.p75 = numeric::percentile_sorted(kept.data(), m, 75.0);
        r.p95 = numeric::percentile_sorted(kept.data(), m, 95.0);
        r.p50 = numeric::percentile_sorted(kept.data(), m, 50.0);
    }

    long long zc = 0, mc = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        zc += ((v[i] > 0.0) != (v[i + 1] > 0.0)) ? 1 : 0;
        mc += ((v[i] > r.mean) != (v[i + 1] > r.mean)) ? 1 : 0;
    }
    r.zero_crossings = zc;
    r.mean_crossings = mc;
    return r;
}

}  // namespace velmora::core::features
