/*
 * Counts distinct and repeated values of a series and finds the centre of its fullest histogram
 * bins. The distinct-value counts use a quicker helper when there is no NaN; otherwise they go
 * through distinct_values, which sorts and groups neighbours so that all NaN values form one
 * group. histogram_mode lays out the edges, counts the values into bins and hands both arrays to
 * histogram_mode_of, which settles ties by averaging.
 */
#include "core/features/repetition.hpp"

#include "core/numeric/distinct.hpp"
#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core::features {

DistinctValues distinct_values(const double* x, std::size_t n) {
    DistinctValues d;
    std::vector<double> s = numeric::sorted_copy(x, n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool nan = std::isnan(s[i]);
        // Sorting makes equal values neighbours, so comparing with the previous one is enough; NaN
        // needs its own test because NaN == NaN is false. For 1, 1, 2, NaN, NaN the values are 1,
        // 2, NaN with counts 2, 1, 2.
        if (i > 0 && (nan ? std::isnan(s[i - 1]) : s[i] == s[i - 1])) {
            ++d.counts.back();
        } else {
            d.values.push_back(s[i]);
            d.counts.push_back(1);
        }
    }
    return d;
}

std::size_t distinct_count(const double* x, std::size_t n) {
    if (numeric::has_nan(x, n)) return distinct_values(x, n).values.size();
    return numeric::tally_distinct(x, n).distinct;
}

bool has_repeated_value(const double* x, std::size_t n) {
    if (numeric::has_nan(x, n)) return distinct_values(x, n).values.size() != n;
    return numeric::any_repeated(x, n);
}

std::size_t count_equal_min(const double* x, std::size_t n) { return numeric::vec::count_extreme(x, n, false); }

std::size_t count_equal_max(const double* x, std::size_t n) { return numeric::vec::count_extreme(x, n, true); }

std::size_t count_reoccurring_points(const double* x, std::size_t n) {
    if (!numeric::has_nan(x, n)) return numeric::tally_distinct(x, n).reoccurring_points;
    DistinctValues d = distinct_values(x, n);
    std::size_t total = 0;
    for (std::size_t g = 0; g < d.values.size(); ++g)
        if (!std::isnan(d.values[g]) && d.counts[g] > 1) total += d.counts[g];
    return total;
}

double share_of_reoccurring_values(const double* x, std::size_t n) {
    if (!numeric::has_nan(x, n)) {
        const numeric::DistinctTally t = numeric::tally_distinct(x, n);
        return static_cast<double>(t.reoccurring_values) / static_cast<double>(t.distinct);
    }
    DistinctValues d = distinct_values(x, n);
    std::size_t k = 0;
    // The NaN group counts here like the others: 1, 1, NaN, NaN gives 2 / 2 = 1, whereas
    // count_reoccurring_points leaves NaN out and gives 2.
    for (std::size_t c : d.counts) k += (c > 1) ? 1 : 0;
    return static_cast<double>(k) / static_cast<double>(d.counts.size());
}

double histogram_mode_of(const long long* counts, const double* edges, std::size_t k) {
    long long best = counts[0];
    for (std::size_t i = 1; i < k; ++i) best = std::max(best, counts[i]);
    // Tied bins all contribute: counts 3, 1, 3 over edges 0, 1, 2, 3 give centres 0.5 and 2.5,
    // hence a mode of 1.5.
    std::vector<double> centers;
    for (std::size_t i = 0; i < k; ++i)
        if (counts[i] == best) centers.push_back((0.0 + edges[i] + edges[i + 1]) / 2.0);
    return numeric::mean(centers.data(), centers.size());
}

bool histogram_mode(const double* x, std::size_t n, long long bins, double* out) {
    const double lo = numeric::amin(x, n);
    const double hi = numeric::amax(x, n);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    double first = lo, last = hi;
    // A constant series gets a range one unit wide so that delta is not 0. When the values are so
    // large that 0.5 is lost to rounding, the edges coincide and the edge check below returns
    // false.
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    double nbins_d;
    if (bins <= 0) {
        // numpy's "auto" rule: the smaller of the Freedman-Diaconis and Sturges widths
        // (Sturges alone when the interquartile range is 0).
        std::vector<double> s = numeric::sorted_copy(x, n);
        const double iqr =
            numeric::percentile_sorted(s.data(), n, 75.0) - numeric::percentile_sorted(s.data(), n, 25.0);
        // For the values 1 to 8 the interquartile range is 3.5, so fd is 2 * 3.5 * 0.5 = 3.5 and
        // sturges is 7 / 4 = 1.75; the smaller width gives 7 / 1.75 = 4 bins.
        const double fd = 2.0 * iqr * std::pow(static_cast<double>(n), -1.0 / 3.0);
        const double sturges = (hi - lo) / (std::log2(static_cast<double>(n)) + 1.0);
        const double width = (fd != 0.0) ? (sturges < fd ? sturges : fd) : sturges;
        nbins_d = (width != 0.0) ? std::ceil((last - first) / width) : 1.0;
    } else {
        nbins_d = static_cast<double>(bins);
    }
    // Must come before the cast, which is undefined for NaN or a value too large for the type; the
    // negated test catches NaN, and the upper limit also bounds the memory taken below.
    if (!(nbins_d >= 1.0) || nbins_d > 1e7) return false;
    const std::size_t k = static_cast<std::size_t>(nbins_d);

    // Edges as numpy.linspace(first, last, k + 1) makes them.
    std::vector<double> edges(k + 1);
    const double delta = last - first;
    const double div = static_cast<double>(k);
    const double step = delta / div;
    for (std::size_t i = 0; i <= k; ++i) {
        const double fi = static_cast<double>(i);
        edges[i] = (step == 0.0 ? (fi / div) * delta : fi * step) + first;
    }
    // first + k * step may round to something other than last, so the final edge is set exactly.
    edges[k] = last;
    // The index corrections below rely on strictly rising edges, which fails when the range holds
    // too few distinct doubles for k bins.
    for (std::size_t i = 0; i < k; ++i)
        if (!(edges[i] < edges[i + 1])) return false;

    // numpy's uniform-bin counting: the scaled position, then the corrections against the
    // edges themselves; the last bin holds its right edge.
    std::vector<long long> counts(k, 0);
    const long long kk = static_cast<long long>(k);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        // Rounding can put the truncated position one bin off, so the edges have the final say.
        // The maximum lands on k and is moved into the last bin first, which keeps the edge
        // lookups within the array: with edges 0 to 4, the value 4 goes from index 4 to 3.
        long long idx = static_cast<long long>(((v - first) / delta) * div);
        if (idx == kk) idx -= 1;
        if (v < edges[static_cast<std::size_t>(idx)]) idx -= 1;
        if (idx != kk - 1 && v >= edges[static_cast<std::size_t>(idx + 1)]) idx += 1;
        counts[static_cast<std::size_t>(idx)] += 1;
    }
    *out = histogram_mode_of(counts.data(), edges.data(), k);
    return true;
}

}  // namespace velmora::core::features
