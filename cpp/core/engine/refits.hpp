// When the online models estimate again, and the window of observations they keep.
//
// A model that starts on `m` observations fits at checkpoints m, then every 5% growth
// (c + max(1, c / 20)); its structure (season, trend, orders, ...) is chosen anew only
// at the checkpoints half as large again as the last such one, the checkpoints between
// re-estimate the weights of that structure.  Both are functions of the observation
// count alone, so any split of the same data into updates meets the same fits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora::core::engine {

// The checkpoint after c.
inline std::size_t next_checkpoint(std::size_t c) { return c + std::max<std::size_t>(1, c / 20); }

// The latest checkpoint <= n of a model that starts on m observations (0 when n < m).
inline std::size_t latest_checkpoint(std::size_t n, std::size_t m) {
    if (m == 0 || n < m) return 0;
    std::size_t c = m;
    for (std::size_t next = next_checkpoint(c); next <= n; next = next_checkpoint(c)) c = next;
    return c;
}

// The latest structure checkpoint <= c: the first checkpoint, then each one at least
// `growth` percent larger than the one before (0: every checkpoint); every checkpoint up
// to `every_until` is one.
inline std::size_t structure_checkpoint(std::size_t c, std::size_t m, std::size_t growth = 50,
                                        std::size_t every_until = 0) {
    if (growth == 0) return latest_checkpoint(c, m);
    std::size_t s = m, next = m;
    while (next <= c) {
        if (next <= every_until || 100 * next >= (100 + growth) * s) s = next;
        next = next_checkpoint(next);
    }
    return s;
}

// The latest structure checkpoint <= c of the sparser chain a model's forecasts are judged
// with (ForecastModel::judged_path): the structure checkpoints of (m, growth) themselves
// while the last one taken lies below `dense_until` observations, then only those at
// least `sparse_growth` percent beyond the last one taken.  Every checkpoint of this chain
// is one of the model's own.
inline std::size_t judged_structure_checkpoint(std::size_t c, std::size_t m, std::size_t growth,
                                               std::size_t sparse_growth, std::size_t dense_until) {
    std::size_t s = m, next = m, judged = m;
    while (next <= c) {
        if (100 * next >= (100 + growth) * s) {
            s = next;
            if (judged < dense_until || 100 * s >= (100 + sparse_growth) * judged) judged = s;
        }
        next = next_checkpoint(next);
    }
    return judged;
}

// Work estimate of a lazily fitted model's next forecast (ForecastModel::pending_work):
// a fit due at the latest checkpoint c visits its `fitted` values many times (an
// optimiser's evaluations, a search's candidates), then the observations from `filtered`
// to n are stepped once each.
inline constexpr std::size_t kFitWorkPerValue = 256;
inline std::size_t lazy_fit_work(std::size_t n, std::size_t c, std::size_t fit_count, std::size_t filtered,
                                 std::size_t fitted) {
    if (c == 0) return 0;
    if (fit_count < c) return kFitWorkPerValue * fitted + (n - std::min(n, c));
    return n - std::min(n, filtered);
}

// The first observation a lazily fitted model may still need: the window before the
// structure checkpoint s when no structure is chosen at s or later, else the window
// before the latest checkpoint c when no weights are fitted at c or later, else the
// window before the next checkpoint (beyond n) or the observations not yet stepped.
inline std::size_t first_needed(std::size_t n, std::size_t m, std::size_t growth, std::size_t window,
                                std::size_t structure_at, std::size_t fit_count, std::size_t filtered,
                                std::size_t every_until = 0) {
    const std::size_t c = latest_checkpoint(n, m);
    if (c == 0) return 0;
    const std::size_t s = structure_checkpoint(c, m, growth, every_until);
    std::size_t need;
    if (structure_at < s)
        need = s;
    else if (fit_count < c)
        need = c;
    else
        need = std::min(n, filtered + window);
    return need > window ? need - window : 0;
}

// The observations a model keeps: the most recent ones from index `base` on (indices
// count every observation ever absorbed).  Dropping old ones happens in blocks, so
// absorbing stays O(1) amortised and nothing is copied per observation.
struct History {
    std::vector<double> values;
    std::size_t base = 0;
    std::size_t next_look = 0;  // count at which forget_old looks again

    std::size_t count() const { return base + values.size(); }
    double at(std::size_t t) const { return values[t - base]; }
    const double* from(std::size_t t) const { return values.data() + (t - base); }
    void push(double v) { values.push_back(v); }
    void clear() {
        values.clear();
        base = 0;
        next_look = 0;
    }
    // Every `window` observations: forget those before first_needed(...) once they are
    // at least as many as those kept.
    void forget_old(std::size_t m, std::size_t growth, std::size_t window, std::size_t structure_at,
                    std::size_t fit_count, std::size_t filtered, std::size_t every_until = 0) {
        const std::size_t n = count();
        if (n < next_look) return;
        next_look = n + window;
        const std::size_t keep = first_needed(n, m, growth, window, structure_at, fit_count, filtered, every_until);
        if (keep <= base) return;
        const std::size_t drop = std::min(keep - base, values.size());
        if (drop < values.size() - drop) return;
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(drop));
        base += drop;
    }
};

}  // namespace velmora::core::engine
