#include "core/stats/thresholds.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/select.hpp"

namespace velmora::core::stats {

namespace {

std::vector<double> finite_values(const double* x, std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) v.push_back(x[i]);
    return v;
}

// Where each stretch of time of `group` (positions in time order) begins: a position more
// than `span` after the one before it begins a new stretch.
std::vector<std::size_t> stretch_starts(const std::vector<std::size_t>& group, std::size_t span) {
    std::vector<std::size_t> starts;
    for (std::size_t g = 0; g < group.size(); ++g)
        if (g == 0 || group[g] - group[g - 1] > std::max<std::size_t>(span, 1)) starts.push_back(group[g]);
    return starts;
}

// Whether stretches beginning at `starts` (ascending) are one pattern seen again and again:
// at least four of them, each with another one lag away (give or take a position), the same
// lag for all (a daily step up and down seen on two days and more).  Spikes at unrelated
// times fall on one lag only by chance, which the four and the "every stretch" make rare:
// three equally spaced spikes are still three events.
bool recurs(const std::vector<std::size_t>& starts) {
    constexpr std::size_t kMinStretches = 4;
    constexpr long long kSlack = 1;
    const std::size_t m = starts.size();
    if (m < kMinStretches) return false;
    // Whether a stretch begins within kSlack of `at`.
    auto begins_near = [&starts](long long at) {
        const long long lo = std::max(0LL, at - kSlack);
        auto it = std::lower_bound(starts.begin(), starts.end(), static_cast<std::size_t>(lo));
        return it != starts.end() && static_cast<long long>(*it) <= at + kSlack;
    };
    // The first stretch's partner comes after it: the lag is one of these.
    for (std::size_t j = 1; j < m; ++j) {
        const auto lag = static_cast<long long>(starts[j] - starts[0]);
        bool all = true;
        for (std::size_t i = 0; i < m && all; ++i) {
            const auto at = static_cast<long long>(starts[i]);
            all = begins_near(at + lag) || (at - lag + kSlack >= 0 && begins_near(at - lag));
        }
        if (all) return true;
    }
    return false;
}

}  // namespace

using numeric::kNaN;

double otsu_threshold(const double* x, std::size_t n, std::size_t bins) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
    const double lo = *lo_it, hi = *hi_it;
    if (!(hi > lo) || bins < 2) return hi;
    const double width = (hi - lo) / static_cast<double>(bins);
    std::vector<double> count(bins, 0.0), total(bins, 0.0);
    for (double s : v) {
        std::size_t b = static_cast<std::size_t>((s - lo) / width);
        if (b >= bins) b = bins - 1;
        count[b] += 1.0;
        total[b] += s;
    }
    const double all_n = static_cast<double>(v.size());
    double all_sum = 0.0;
    for (double t : total) all_sum += t;
    double below_n = 0.0, below_sum = 0.0, best = -1.0, threshold = lo;
    for (std::size_t b = 0; b + 1 < bins; ++b) {
        below_n += count[b];
        below_sum += total[b];
        const double above_n = all_n - below_n;
        if (below_n == 0.0 || above_n == 0.0) continue;
        const double diff = below_sum / below_n - (all_sum - below_sum) / above_n;
        const double between = below_n * above_n * diff * diff;
        if (between > best) {
            best = between;
            threshold = lo + width * static_cast<double>(b + 1);
        }
    }
    return threshold;
}

double iqr_threshold(const double* x, std::size_t n, double k) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    const double q1 = numeric::quantile_select(v.data(), v.size(), 0.25);
    const double q3 = numeric::quantile_select(v.data(), v.size(), 0.75);
    return q3 + k * (q3 - q1);
}

double zscore_threshold(const double* x, std::size_t n, double k) {
    const std::vector<double> v = finite_values(x, n);
    if (v.empty()) return kNaN;
    double mean = 0.0;
    for (double s : v) mean += s;
    mean /= static_cast<double>(v.size());
    double ss = 0.0;
    for (double s : v) ss += (s - mean) * (s - mean);
    return mean + k * std::sqrt(ss / static_cast<double>(v.size()));
}

std::vector<char> far_above(const double* x, std::size_t n, double far, std::size_t span) {
    std::vector<char> aside(n, 0);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) order.push_back(i);
    const std::size_t most = order.size() / 10;
    if (most == 0) return aside;
    // Scores with no spread of their own (a model that reproduces the series exactly scores
    // most rows 0, give or take rounding) have no scale to be far above: every non-zero
    // score, rounding included, would stand out, and the scale left would flag them all.
    {
        std::vector<double> v(order.size()), dev(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) v[i] = x[order[i]];
        const double mid = numeric::quantile_select(v.data(), v.size(), 0.5);
        double top = mid;
        for (std::size_t i = 0; i < v.size(); ++i) {
            top = std::max(top, v[i]);
            dev[i] = std::fabs(v[i] - mid);
        }
        const double mad = numeric::quantile_select(dev.data(), dev.size(), 0.5);
        if (!(mad > 1e-9 * (top - mid))) return aside;
    }
    std::sort(order.begin(), order.end(), [x](std::size_t a, std::size_t b) { return x[a] > x[b]; });
    // Sums of the scores, as deviations from a middle one (no cancellation).
    const double pivot = x[order[order.size() / 2]];
    double all_sum = 0.0, all_squares = 0.0;
    for (std::size_t i : order) {
        all_sum += x[i] - pivot;
        all_squares += (x[i] - pivot) * (x[i] - pivot);
    }
    // Whether deviation d (from the pivot) lies more than `far` standard deviations above
    // the mean of `count` scores of the given sums.
    auto stands_far = [far](double d, double sum, double squares, double count) {
        const double mean = sum / count;
        const double var = std::max(0.0, squares / count - mean * mean);
        return d > mean + far * std::sqrt(var);
    };
    // The k-th largest is tested against the scores below it; the largest k that passes
    // makes the group every score from the top down to it, so that a group of equal outliers
    // (a spike seen by every window holding it) does not hide its members from each other.
    std::size_t count = 0;
    {
        double sum = all_sum, squares = all_squares;
        for (std::size_t k = 0; k < most; ++k) {
            const double d = x[order[k]] - pivot;
            sum -= d;
            squares -= d * d;
            if (stands_far(d, sum, squares, static_cast<double>(order.size() - k - 1))) count = k + 1;
        }
    }
    if (count == 0) return aside;
    std::vector<std::size_t> group(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count));
    std::sort(group.begin(), group.end());
    // A handful of events (fewer than kHandful, or no more than one in kEventsApart scores)
    // is set aside however alike they are, unless it recurs.  More events (an idle metric's
    // bursts in 2% of its rows) are how the metric behaves: only a stretch standing far above
    // every score outside it, the other stretches included, is set aside, taken from the
    // highest peak down without those set aside before it.
    constexpr std::size_t kEventsApart = 80, kHandful = 16;
    const std::vector<std::size_t> starts = stretch_starts(group, span);
    if (recurs(starts)) return aside;
    if (starts.size() < kHandful || starts.size() * kEventsApart <= order.size()) {
        for (std::size_t i : group) aside[i] = 1;
        return aside;
    }
    struct Stretch {
        std::size_t begin = 0, end = 0;  // its scores' places in `group`
        double sum = 0.0, squares = 0.0, low = 0.0, peak = 0.0;
    };
    std::vector<Stretch> stretches;
    for (std::size_t g = 0; g < group.size(); ++g) {
        const std::size_t i = group[g];
        if (g == 0 || i - group[g - 1] > std::max<std::size_t>(span, 1))
            stretches.push_back(Stretch{g, g, 0.0, 0.0, x[i], x[i]});
        Stretch& s = stretches.back();
        s.end = g + 1;
        s.sum += x[i] - pivot;
        s.squares += (x[i] - pivot) * (x[i] - pivot);
        s.low = std::min(s.low, x[i]);
        s.peak = std::max(s.peak, x[i]);
    }
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.peak > b.peak; });
    double sum = all_sum, squares = all_squares;
    std::size_t left = order.size();
    for (const Stretch& s : stretches) {
        const std::size_t size = s.end - s.begin;
        if (!stands_far(s.low - pivot, sum - s.sum, squares - s.squares, static_cast<double>(left - size))) continue;
        sum -= s.sum;
        squares -= s.squares;
        left -= size;
        for (std::size_t g = s.begin; g < s.end; ++g) aside[group[g]] = 1;
    }
    return aside;
}

std::vector<double> without_outliers(const double* x, std::size_t n, double far, std::size_t span) {
    const std::vector<char> aside = far_above(x, n, far, span);
    std::vector<double> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && !aside[i]) kept.push_back(x[i]);
    return kept;
}

}  // namespace velmora::core::stats
