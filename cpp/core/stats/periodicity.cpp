/*
 * Finds the period of a series in three stages. The spectrum becomes a table of whole periods in
 * descending order, its strong entries become peaks with a search range taken from their table
 * neighbours, and each whole period in those ranges is scored by its seasonal-means error. The
 * later stages rely on that descending order.
 */
#include "core/stats/periodicity.hpp"

#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::core::stats {

bool close_to_zero(double v) { return std::fabs(v) <= 1e-8; }

PeriodTable period_table(const double* freq, const double* power, std::size_t m, double segment, double min_period,
                         double max_period) {
    PeriodTable t;
    if (m <= 1) return t;
    t.periods.reserve(m - 1);
    t.power.reserve(m - 1);
    for (std::size_t k = 1; k < m; ++k) {
        // nearbyint rounds half to even in the default rounding mode.
        const double p = std::nearbyint(1.0 / freq[k]);
        const auto period = static_cast<std::int64_t>(p);
        // Ascending frequencies give periods that never increase, so equal ones are adjacent and
        // comparing with the last entry is enough: 1/0.24 and 1/0.26 both round to 4.
        if (!t.periods.empty() && t.periods.back() == period) {
            double& kept = t.power.back();
            if (!(std::fabs(kept) > std::fabs(power[k]))) kept = power[k];
            continue;
        }
        t.periods.push_back(period);
        t.power.push_back(power[k]);
    }
    for (std::size_t i = 0; i < t.periods.size(); ++i)
        if (static_cast<double>(t.periods[i]) == segment) t.power[i] = 0.0;

    // Periods decrease strictly: those at or above max_period form a prefix, those below
    // min_period a suffix.
    const std::size_t len = t.periods.size();
    std::size_t at_or_above = 0, below = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const double p = static_cast<double>(t.periods[i]);
        at_or_above += (p >= max_period) ? 1 : 0;
        below += (p < min_period) ? 1 : 0;
    }
    // Steps back one to keep the shortest period at or above max_period. For periods 50, 25, 17,
    // 12 with limits 15 and 20, first = 1 and end = 3, leaving 25 and 17.
    const std::size_t first = at_or_above > 0 ? at_or_above - 1 : 0;
    const std::size_t end = len - below;
    if (first >= end) {
        t.periods.clear();
        t.power.clear();
        return t;
    }
    t.periods = std::vector<std::int64_t>(t.periods.begin() + first, t.periods.begin() + end);
    t.power = std::vector<double>(t.power.begin() + first, t.power.begin() + end);
    return t;
}

std::vector<Peak> strongest_periods(const PeriodTable& table, double thresh) {
    std::vector<Peak> result;
    const std::size_t n = table.power.size();
    // Stays true for an empty table, so the function returns before taking a maximum of nothing.
    bool all_close = true;
    for (double p : table.power) all_close = all_close && close_to_zero(p);
    if (all_close) return result;

    std::vector<double> magnitude(n);
    for (std::size_t i = 0; i < n; ++i) magnitude[i] = std::fabs(table.power[i]);
    const double keep = thresh * numeric::amax(magnitude.data(), n);
    // Each round zeroes one entry, so the search ends after at most n rounds.
    for (;;) {
        const std::size_t i = numeric::argmax(magnitude.data(), n);
        const double mag = magnitude[i];
        if (mag < keep || mag == 0.0) break;
        // The table descends, so the next index holds the shorter neighbour and the previous one
        // the longer. In 50, 25, 17 the entry 25 gets the range 17 to 50.
        result.push_back(Peak{table.periods[i], table.power[i], table.periods[std::min(i + 1, n - 1)],
                              table.periods[i > 0 ? i - 1 : 0]});
        magnitude[i] = 0.0;
    }
    return result;
}

double gcv_error(const double* y, std::size_t n, std::size_t period, double* seasons) {
    std::vector<double> cycles(period, 0.0), sum_y(period, 0.0), sum_y2(period, 0.0);
    // Phase by phase in blocks of one period: sample i falls in phase i % period.
    for (std::size_t start = 0; start < n; start += period) {
        const std::size_t len = std::min(period, n - start);
        const double* block = y + start;
        for (std::size_t p = 0; p < len; ++p) {
            const double v = block[p];
            sum_y[p] += v;
            sum_y2[p] += v * v;
            cycles[p] += 1.0;
        }
    }
    std::vector<double> terms(period);
    for (std::size_t p = 0; p < period; ++p) {
        const double c = cycles[p];
        if (seasons != nullptr) seasons[p] = sum_y[p] / c;
        const double sse = sum_y2[p] - sum_y[p] * sum_y[p] / c;
        // Leaving a sample out of its phase mean stretches its residual by c / (c - 1). Samples 1
        // and 3 give sse = 2 and scale = 2, so the term is 8, the same as two left-out errors of
        // 2, squared and added.
        const double scale = c / (c - 1.0);
        terms[p] = scale * scale * sse;
    }
    double cv_mse = numeric::sum(terms.data(), period) / static_cast<double>(n);
    // Snapping rounding residue to 0 makes near-perfect fits tie exactly, and the search then
    // keeps the shortest of them.
    if (close_to_zero(cv_mse)) cv_mse = 0.0;
    return cv_mse;
}

GcvChoice best_gcv_period(const double* y, std::size_t n, std::vector<Peak> peaks) {
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.period < b.period; });
    GcvChoice best{0, std::numeric_limits<double>::infinity()};
    std::int64_t period = 0;
    for (const Peak& peak : peaks) {
        // The period carries over between peaks, so overlapping ranges are not scored twice: after
        // 10 to 20, a range of 15 to 30 resumes at 21.
        period = std::max(period, peak.min_period);
        for (; period <= peak.max_period; ++period) {
            if (period < 1) continue;  // a phase count must be positive
            const double mse = gcv_error(y, n, static_cast<std::size_t>(period), nullptr);
            // A NaN error fails this comparison, so a period that leaves some phase with a single
            // sample cannot win.
            if (mse < best.cv_mse) best = GcvChoice{period, mse};
        }
    }
    return best;
}

}  // namespace velmora::core::stats
