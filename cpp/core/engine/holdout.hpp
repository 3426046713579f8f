// Choosing a model's structure by its forecasts of held-back recent data.
//
// One-step errors, which an information criterion weighs, favour weights at the edge of
// their range and structures that follow the data step by step: a level that tracks a
// smooth daily curve and forecasts a flat line, a trend that follows every turn of the
// level.  A seasonal model forecasts a season ahead, so its structures are compared as it
// is used: each is fitted again without the last observations (a season at least, a fifth
// of the window) and forecasts 1 to a season ahead from every origin among them; of the
// structures whose mean absolute error there is within kNearTie of the least, the one the
// model prefers (the plainest) is chosen.  Holt-Winters and BATS share these rules.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "core/engine/scale.hpp"

namespace velmora::core::engine {

// Structures whose held-back forecasts err within this factor of the best one's are as
// good: the preferred of them is chosen.
inline constexpr double kNearTie = 1.05;
// Held-back forecasts made at most (about) when the structures are compared.
inline constexpr std::size_t kHeldForecastBudget = std::size_t{1} << 20;

// The observations held back from a window of n for a structure whose longest season is
// `longest` (1: none), and whether there are enough before them to compare on (`fitted`:
// the observations a fit needs before the held-back ones, at least).
struct HoldOut {
    std::size_t held = 0;
    bool usable = false;

    static HoldOut of(std::size_t n, std::size_t longest, std::size_t fitted) {
        HoldOut h;
        h.held = std::max(longest, n / 5);
        h.usable = longest >= 2 && n >= h.held + std::max<std::size_t>(fitted, 8);
        return h;
    }
};

// Mean absolute error (on the caller's scale) of forecasts 1..horizon steps ahead from
// every origin t in [from, n) (those that fall before n), or from every stride-th one when
// that would be more than kHeldForecastBudget forecasts.  The model stands at `from`:
// `path(k, out)` writes its forecasts 1..k into out[0..k), `take(t)` takes y[t] in and
// returns false when its state leaves the admissible region (+inf then).
template <class Path, class Take>
double held_back_error(const double* y, std::size_t from, std::size_t n, std::size_t horizon, const ValueScale& scale,
                       Path&& path, Take&& take) {
    const std::size_t stride = std::max<std::size_t>(1, (n - from) * horizon / kHeldForecastBudget);
    std::vector<double> f(horizon);
    double total = 0.0, count = 0.0;
    for (std::size_t t = from; t < n; ++t) {
        if ((t - from) % stride == 0) {
            const std::size_t k = std::min(horizon, n - t);
            path(k, f.data());
            for (std::size_t h = 1; h <= k; ++h) {
                total += std::fabs(scale.error(y[t + h - 1], f[h - 1]));
                count += 1.0;
            }
        }
        if (!take(t)) return std::numeric_limits<double>::infinity();
    }
    return count > 0 && std::isfinite(total) ? total / count : std::numeric_limits<double>::infinity();
}

// Of the structures i with eligible[i], those whose error is within kNearTie of the least
// one's and that `admit(i)`; of them the first that `prefer(i, j)` puts before every
// other (errors.size() when none is admitted).  None when no eligible structure has a
// finite error: the held-back forecasts decide nothing.
template <class Admit, class Prefer>
std::optional<std::size_t> choose_held_out(const std::vector<double>& errors, const std::vector<bool>& eligible,
                                           Admit&& admit, Prefer&& prefer) {
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < errors.size(); ++i)
        if (eligible[i]) least = std::min(least, errors[i]);
    if (!std::isfinite(least)) return std::nullopt;
    std::size_t chosen = errors.size();
    for (std::size_t i = 0; i < errors.size(); ++i)
        if (eligible[i] && errors[i] <= kNearTie * least && admit(i) && (chosen == errors.size() || prefer(i, chosen)))
            chosen = i;
    return chosen;
}

// The structures that run away least (ForecastBand::excess of their forecasts): only
// those are weighed.
inline std::vector<bool> least_away(const std::vector<double>& away) {
    std::vector<bool> eligible(away.size(), true);
    if (away.empty()) return eligible;
    const double fewest = *std::min_element(away.begin(), away.end());
    for (std::size_t i = 0; i < away.size(); ++i) eligible[i] = away[i] <= fewest;
    return eligible;
}

// The same within each group of structures (group[i]: that of structure i), each group
// weighed against itself only.
inline std::vector<bool> least_away_within(const std::vector<double>& away, const std::vector<std::size_t>& group) {
    std::vector<bool> eligible(away.size(), true);
    for (std::size_t i = 0; i < away.size(); ++i)
        for (std::size_t j = 0; j < away.size() && eligible[i]; ++j)
            if (group[j] == group[i] && away[j] < away[i]) eligible[i] = false;
    return eligible;
}

}  // namespace velmora::core::engine
