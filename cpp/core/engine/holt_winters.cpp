#include "core/engine/holt_winters.hpp"
#include "core/numeric/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "core/engine/holdout.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"
#include "core/features/trend.hpp"
#include "core/numeric/minimize.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::core::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Season and trend are chosen again at every checkpoint up to kStructureEvery
// observations (a season found on little data does not stay), then at the checkpoints
// at least kStructureGrowth percent beyond the last such one; the checkpoints between
// fit the weights of that structure.  A choice fits every season and trend kind twice,
// so choosing at every 5% of growth made a long online run three times as costly as its
// weight fits alone.
constexpr std::size_t kStructureGrowth = 25;
constexpr std::size_t kStructureEvery = 200;
// The fewest training observations of a model.
constexpr std::size_t kLeastTraining = 4;

struct Smoothing {
    double alpha, beta, gamma, phi, l0, b0;
};

struct State {
    double level, trend;
    std::vector<double> seasonal;
};

// One observation into level l, trend b and the season's slot `season`; returns the
// one-step error, NaN when the state leaves the admissible region.
double advance(double y, bool mult, const Smoothing& p, double& l, double& b, double& season) {
    const double base = l + p.phi * b;
    const double e = y - (mult ? base * season : base + season);
    double nl, ns;
    if (mult) {
        if (!(season > 0.0)) return numeric::kNaN;
        nl = p.alpha * (y / season) + (1.0 - p.alpha) * base;
        if (!(nl > 0.0)) return numeric::kNaN;
        ns = p.gamma * (y / nl) + (1.0 - p.gamma) * season;
    } else {
        nl = p.alpha * (y - season) + (1.0 - p.alpha) * base;
        ns = p.gamma * (y - nl) + (1.0 - p.gamma) * season;
    }
    b = p.beta * (nl - l) + (1.0 - p.beta) * p.phi * b;
    l = nl;
    season = ns;
    return e;
}

// One pass of the recursion over y from the initial state; returns the sum of squared
// one-step errors, +inf as soon as the state leaves the admissible region (so the
// optimiser backs away from it).  `out` receives the final state.
double run(const double* y, std::size_t n, bool mult, std::size_t m, const Smoothing& p, const std::vector<double>& s0,
           std::vector<double>& s, State* out) {
    s.assign(s0.begin(), s0.end());
    double l = p.l0, b = p.b0, sse = 0.0;
    std::size_t j = 0;
    // A state that leaves the region makes the errors after it non-finite (NaN stays NaN),
    // so the sum is looked at once every block of steps and at the end.
    constexpr std::size_t kBlock = 64;
    for (std::size_t t = 0; t < n; ++t) {
        const double e = advance(y[t], mult, p, l, b, s[j]);
        sse += e * e;
        if (++j == m) j = 0;
        if (t % kBlock == kBlock - 1 && !std::isfinite(sse)) return kInf;
    }
    if (!std::isfinite(sse) || !std::isfinite(l) || !std::isfinite(b)) return kInf;
    if (out) {
        out->level = l;
        out->trend = b;
        out->seasonal = s;
    }
    return sse;
}

// Seasonal indices by classical decomposition: the series over its centred moving
// average of one season (2 x m for even m), averaged slot by slot and normalised to sum
// 0 (additive) or mean 1 (multiplicative).  With fewer than two seasons the first
// season's deviations from its mean stand in.
std::vector<double> seasonal_indices(const double* y, std::size_t n, std::size_t m, bool mult) {
    std::vector<double> idx(m, mult ? 1.0 : 0.0);
    if (m <= 1) return idx;
    std::vector<double> sum(m, 0.0), cnt(m, 0.0);
    if (n >= 2 * m) {
        // The moving sums slide one observation at a time: O(n) whatever the season.
        const std::size_t half = m / 2;
        const bool odd = m % 2 == 1;
        // inner: y[t - half .. t + half] (odd m) or y[t - half + 1 .. t + half - 1] (even m)
        double inner = 0.0;
        for (std::size_t k = odd ? 0 : 1; k < (odd ? 2 * half + 1 : 2 * half); ++k) inner += y[k];
        for (std::size_t t = half; t + half < n; ++t) {
            if (t > half) {
                if (odd) {
                    inner += y[t + half] - y[t - half - 1];
                } else {
                    inner += y[t + half - 1] - y[t - half];
                }
            }
            const double ma = (odd ? inner : inner + 0.5 * y[t - half] + 0.5 * y[t + half]) / static_cast<double>(m);
            double d = mult ? y[t] / ma : y[t] - ma;
            if (!std::isfinite(d)) continue;
            sum[t % m] += d;
            cnt[t % m] += 1.0;
        }
    }
    bool complete = true;
    for (double c : cnt) complete = complete && c > 0;
    if (!complete) {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(cnt.begin(), cnt.end(), 0.0);
        std::size_t seasons = std::max<std::size_t>(1, n / m);
        for (std::size_t k = 0; k < seasons; ++k) {
            double mean = 0.0;
            for (std::size_t j = 0; j < m; ++j) mean += y[k * m + j];
            mean /= static_cast<double>(m);
            for (std::size_t j = 0; j < m; ++j) {
                sum[j] += mult ? y[k * m + j] / mean : y[k * m + j] - mean;
                cnt[j] += 1.0;
            }
        }
    }
    double total = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        idx[j] = sum[j] / cnt[j];
        total += idx[j];
    }
    double centre = total / static_cast<double>(m);
    for (double& v : idx) {
        if (mult) {
            v = centre > 0 ? v / centre : 1.0;
            if (!(v > 0.0) || !std::isfinite(v)) v = 1.0;
        } else {
            v -= centre;
            if (!std::isfinite(v)) v = 0.0;
        }
    }
    return idx;
}

constexpr std::size_t kInitialSeasons = 4;

// The seasonal state the recursion starts from describes the start of the window: the
// indices of its first few seasons, not the average of all of them (a season whose size
// grows would otherwise start far from the first observations).
std::vector<double> initial_season(const double* y, std::size_t n, std::size_t m, bool mult) {
    return seasonal_indices(y, std::min(n, kInitialSeasons * m), m, mult);
}

struct Fit {
    int trend = 0;
    std::size_t m = 1;
    bool raw = false;  // fitted on the caller's values (e^x - c) rather than the values given
    Smoothing p{};
    std::vector<double> s0;
    double aicc = kInf;
    double sse = kInf;
};

// Least-squares fit of one trend kind: a coarse grid (or the given weights) picks the
// starting point, then bounded Nelder-Mead refines weights, initial level and initial
// trend together.
Fit fit_kind(const double* y, std::size_t n, bool mult, std::size_t m, int trend, const std::vector<double>& s0,
             const Smoothing* start) {
    // Deseasonalised series and its straight line give the initial level and trend.
    std::vector<double> z(n);
    for (std::size_t t = 0; t < n; ++t) z[t] = mult ? y[t] / s0[t % m] : y[t] - s0[t % m];
    double l0, b0 = 0.0;
    if (trend == 0) {
        std::size_t k = std::min<std::size_t>(n, std::max<std::size_t>(m, 4));
        l0 = 0.0;
        for (std::size_t t = 0; t < k; ++t) l0 += z[t];
        l0 /= static_cast<double>(k);
    } else {
        const double tm = (static_cast<double>(n) - 1.0) / 2.0;
        const double zm = numeric::mean(z.data(), n);
        b0 = features::position_regression(z.data(), n).slope;
        l0 = zm - b0 * (tm + 1.0);  // level one step before the first observation
    }
    const bool seasonal = m > 1;
    const bool has_trend = trend != 0;
    const bool damped = trend == 2;
    std::vector<double> lo, hi, x0;
    auto unpack = [&](const double* x) {
        Smoothing p{};
        std::size_t i = 0;
        p.alpha = x[i++];
        p.beta = has_trend ? x[i++] : 0.0;
        p.gamma = seasonal ? x[i++] : 0.0;
        p.phi = damped ? x[i++] : 1.0;
        p.l0 = x[i++];
        p.b0 = has_trend ? x[i++] : 0.0;
        return p;
    };
    lo.push_back(1e-4), hi.push_back(0.9999);
    if (has_trend) lo.push_back(0.0), hi.push_back(0.9999);
    if (seasonal) lo.push_back(0.0), hi.push_back(0.9999);
    if (damped) lo.push_back(0.8), hi.push_back(0.98);
    lo.push_back(-kInf), hi.push_back(kInf);
    if (has_trend) lo.push_back(-kInf), hi.push_back(kInf);
    if (mult) lo[lo.size() - (has_trend ? 2 : 1)] = 1e-12;  // the level of a positive series

    std::vector<double> scratch;
    auto objective = [&](const double* x) {
        Smoothing p = unpack(x);
        return run(y, n, mult, m, p, s0, scratch, nullptr);
    };
    auto point = [&](double a, double b, double g, double ph) {
        std::vector<double> x;
        x.push_back(a);
        if (has_trend) x.push_back(b);
        if (seasonal) x.push_back(g);
        if (damped) x.push_back(ph);
        x.push_back(l0);
        if (has_trend) x.push_back(b0);
        return x;
    };
    if (start) {
        x0 = point(start->alpha, start->beta, start->gamma, std::clamp(start->phi, 0.8, 0.98));
        for (std::size_t i = 0; i < x0.size(); ++i) x0[i] = std::clamp(x0[i], lo[i], hi[i]);
    } else {
        double best = kInf;
        for (double a : {0.05, 0.2, 0.5, 0.8}) {
            for (double b : has_trend ? std::vector<double>{0.01, 0.1} : std::vector<double>{0.0}) {
                for (double g : seasonal ? std::vector<double>{0.05, 0.3} : std::vector<double>{0.0}) {
                    std::vector<double> x = point(a, b, g, 0.95);
                    double f = objective(x.data());
                    if (x0.empty() || f < best) {
                        best = f;
                        x0 = x;
                    }
                }
            }
        }
    }
    numeric::MinimizeOptions opt;
    opt.max_evaluations = 400 * lo.size();
    auto res = numeric::minimize_box(objective, x0, lo, hi, opt);
    Fit f;
    f.trend = trend;
    f.m = m;
    f.s0 = s0;
    f.p = unpack(res.x.data());
    f.sse = res.f;
    if (!std::isfinite(f.sse)) return f;
    double k = static_cast<double>(lo.size() + (seasonal ? m - 1 : 0));
    double nn = static_cast<double>(n);
    double denom = nn - k - 2.0;
    double mse = std::max(f.sse / nn, 1e-300);
    f.aicc = denom > 0 ? nn * std::log(mse) + 2.0 * (k + 1.0) + 2.0 * (k + 1.0) * (k + 2.0) / denom : kInf;
    return f;
}

// Plain smoothing of the level alone, for a window nothing else fits.
Fit level_only(const double* y, bool mult, std::size_t m, const std::vector<double>& s0) {
    Fit f;
    f.m = m;
    f.s0 = s0;
    f.p = Smoothing{0.5, 0.0, 0.0, 1.0, mult ? y[0] / s0[0] : y[0] - s0[0], 0.0};
    if (!std::isfinite(f.p.l0)) f.p.l0 = y[0];
    return f;
}

// Of two structures of one season whose held-back forecasts are as good, the plainer: no
// trend before a linear one before a damped one.
bool plainer(const Fit& a, const Fit& b) { return a.trend < b.trend; }

// Held-back errors of a few dozen forecasts differ by chance far more than those of
// thousands: seasons whose errors lie within kNearTie, or within 1 + kSeasonTieWidth /
// sqrt(held-back observations) where that is wider, of the least are as good; and a
// season's held-back errors are clearly below those without one where they lie below
// them by a factor of 1 + kSeasonClearWidth / sqrt(held-back observations).
constexpr double kSeasonTieWidth = 1.0;
constexpr double kSeasonClearWidth = 2.0;
// A season the window holds fewer cycles of is forecast over a cycle or so when held
// back, and chance decides that comparison.
constexpr std::size_t kManyCycles = 8;

struct SeasonScore {
    std::size_t m = 1;
    double error = kInf;  // the least held-back error of its structures
    double aicc = kInf;   // the least AICc of its structures
};

// The season of the structures in a window of n observations, `held` of them held back:
// one the data support, else none (1).  A season is supported where its held-back
// forecasts err no more than those without a season (within kNearTie) and, with fewer
// than kManyCycles cycles in the window, either clearly less or with a lower AICc too
// (the AICc charges the fit its m - 1 seasonal states): a season of ten years in forty
// yearly values that forecasts one held-back stretch a little better by chance is not;
// a smooth daily curve of a few days, whose one-step errors a level following it step
// by step matches, is.  Of the supported seasons whose held-back errors are about as
// good, the one of the lowest AICc (a multiple of a season forecasts as well, with more
// states to estimate).
std::size_t supported_season(const std::vector<SeasonScore>& scores, std::size_t n, std::size_t held) {
    SeasonScore none;
    for (const SeasonScore& sc : scores)
        if (sc.m == 1) none = sc;
    const double root = std::sqrt(static_cast<double>(std::max<std::size_t>(held, 1)));
    const double band = std::max(kNearTie, 1.0 + kSeasonTieWidth / root);
    const double clear = std::max(kNearTie, 1.0 + kSeasonClearWidth / root);
    auto supported = [&](const SeasonScore& sc) {
        return sc.m > 1 && std::isfinite(sc.error) && sc.error <= kNearTie * none.error &&
               (n / sc.m >= kManyCycles || sc.aicc < none.aicc || clear * sc.error < none.error);
    };
    double least = kInf;
    for (const SeasonScore& sc : scores)
        if (supported(sc)) least = std::min(least, sc.error);
    if (!std::isfinite(least)) return 1;
    std::size_t chosen = 1;
    double aicc = kInf;
    for (const SeasonScore& sc : scores)
        if (supported(sc) && sc.error <= band * least &&
            (chosen == 1 || sc.aicc < aicc || (sc.aicc == aicc && sc.m < chosen))) {
            chosen = sc.m;
            aicc = sc.aicc;
        }
    return chosen;
}

bool better(const Fit& f, const Fit& best) {
    return f.aicc < best.aicc || (!std::isfinite(best.aicc) && f.sse < best.sse);
}

// Mean absolute error of a fit's forecasts over the recent data: the fit covers y[0, from);
// from every origin t in [from, n) it forecasts 1..horizon steps (those that fall before
// n), then takes y[t] in.  +inf when the state leaves the admissible region.
double recent_error(const double* y, std::size_t from, std::size_t n, bool mult, const Fit& f, std::size_t horizon,
                    const ValueScale& scale) {
    std::vector<double> scratch;
    State st;
    if (!std::isfinite(run(y, from, mult, f.m, f.p, f.s0, scratch, &st))) return kInf;
    const Smoothing& p = f.p;
    std::vector<double>& s = st.seasonal;
    double l = st.level, b = st.trend;
    std::size_t origin = from;
    auto path = [&](std::size_t k, double* out) {
        double damp = 0.0, power = 1.0;
        for (std::size_t h = 1; h <= k; ++h) {
            power *= p.phi;
            damp += power;
            const double base = l + damp * b, season = s[(origin + h - 1) % f.m];
            out[h - 1] = mult ? base * season : base + season;
        }
    };
    auto take = [&](std::size_t t) {
        origin = t + 1;
        return std::isfinite(advance(y[t], mult, p, l, b, s[t % f.m]));
    };
    return held_back_error(y, from, n, horizon, scale, path, take);
}

// How far a fit's forecasts up to `horizon` steps after the window y[0, n) (on the fit's
// scale; `scale` turns them into the caller's values) leave the band: the largest excess.
double excursion(const double* y, std::size_t n, bool mult, const Fit& f, std::size_t horizon, const ValueScale& scale,
                 const ForecastBand& band) {
    std::vector<double> scratch;
    State st;
    if (!std::isfinite(run(y, n, mult, f.m, f.p, f.s0, scratch, &st))) return kInf;
    double damp = 0.0, power = 1.0, worst = 0.0;
    for (std::size_t h = 1; h <= horizon; ++h) {
        power *= f.p.phi;
        damp += power;
        const double base = st.level + damp * st.trend, season = st.seasonal[(n + h - 1) % f.m];
        worst = std::max(worst, band.excess(scale.original(mult ? base * season : base + season), h));
    }
    return worst;
}

std::string fmt(double v) { return numeric::general_text(v, 4); }

}  // namespace

HoltWinters::HoltWinters(const HoltWintersConfig& config) : cfg_(config) {
    if (cfg_.season < 1) throw std::invalid_argument("hws: the season length must be at least 1");
    if (cfg_.training_size < kLeastTraining)
        throw std::invalid_argument("hws: too few points: the model needs at least 4 training observations, got " +
                                    std::to_string(cfg_.training_size));
    // (two seasons counted without overflow)
    if (!cfg_.compute_season && cfg_.season > 1 && cfg_.season > cfg_.training_size / 2)
        throw std::invalid_argument("hws: too few points: a season of " + std::to_string(cfg_.season) +
                                    " needs at least two seasons (" +
                                    (cfg_.season <= SIZE_MAX / 2 ? std::to_string(2 * cfg_.season)
                                                                 : std::to_string(cfg_.season) + " x 2") +
                                    ") of training observations, got " + std::to_string(cfg_.training_size));
    if (cfg_.error_history_length < 1) throw std::invalid_argument("hws: error_history_length must be at least 1");
    if (cfg_.trend < -1 || cfg_.trend > 2) throw std::invalid_argument("hws: unknown trend kind");
}

void HoltWinters::check_value(double value) const {
    if (cfg_.multiplicative && !(value > 0.0))
        throw std::invalid_argument("multiplicative Holt-Winters takes positive values only, got " + fmt(value));
}

void HoltWinters::absorb(double value) {
    if (legacy_) {
        step(value);
        return;
    }
    hist_.push(value);
    hist_.forget_old(cfg_.training_size, kStructureGrowth, window(), structure_.at, fit_count_, filtered_,
                     kStructureEvery);
}

void HoltWinters::choose_structure(std::size_t s) const {
    const std::size_t from = s > window() ? s - window() : 0, n = s - from;
    const double* y = hist_.from(from);
    const bool mult = cfg_.multiplicative;
    std::vector<std::size_t> seasons{cfg_.season};
    if (cfg_.compute_season) {
        // The two strongest seasons up to the given length (a day and a week of
        // half-hours), the given length itself and none.
        std::size_t cap = std::min(cfg_.season, n / 2);
        auto found = cap >= 2 ? find_seasons(y, n, 2, 0.0, cap) : std::vector<std::size_t>{};
        seasons.clear();
        for (std::size_t m : found)
            if (m >= 2 && m != cap) seasons.push_back(m);
        if (cap == cfg_.season && cap >= 2) seasons.push_back(cap);
        seasons.push_back(1);
    }
    std::vector<int> kinds = cfg_.trend >= 0 ? std::vector<int>{cfg_.trend} : std::vector<int>{0, 1, 2};
    // Structures by their forecasts of held-back data.  One-step errors, which AICc weighs,
    // favour weights at the edge of their range: a level that follows a smooth season
    // step by step and forecasts a flat line, a trend that follows every turn of the level
    // (beta near 1), a season of a day renewed every day (gamma near 1) where the week is
    // the season.  With a season among the candidates, each is fitted again without the
    // last held-out observations (at least a season, a fifth of the window) and forecasts
    // up to a season ahead from every origin among them.  The season is chosen first
    // (supported_season); of its structures whose mean absolute error is within kNearTie
    // of the least, the plainest.  Without a season among the candidates, or too few
    // observations to hold any back, AICc chooses.
    const std::size_t longest = *std::max_element(seasons.begin(), seasons.end());
    const HoldOut hold = HoldOut::of(n, longest, longest);
    const std::size_t held = hold.held;
    const bool validate = hold.usable;
    std::vector<Fit> fits;
    std::vector<double> errors;
    std::vector<double> raw_values;
    for (const bool raw : scales()) {
        const double* v = raw ? caller_values(y, n, raw_values) : y;
        const ValueScale judge_scale = raw ? ValueScale{} : cfg_.scale;
        for (std::size_t m : seasons) {
            const std::vector<double> s0 = initial_season(v, n, m, mult);
            const std::vector<double> s0_held = validate ? initial_season(v, n - held, m, mult) : s0;
            for (int k : kinds) {
                fits.push_back(fit_kind(v, n, mult, m, k, s0, nullptr));
                fits.back().raw = raw;
                // AICc of a fit on ln(v + c) as of one on v: the Jacobian of the transform
                if (!raw && cfg_.scale.logged())
                    for (std::size_t t = 0; t < n; ++t) fits.back().aicc += 2.0 * v[t];
                if (validate) {
                    const Fit f = fit_kind(v, n - held, mult, m, k, s0_held, &fits.back().p);
                    errors.push_back(std::isfinite(f.sse) ? recent_error(v, n - held, n, mult, f, longest, judge_scale)
                                                          : kInf);
                }
            }
        }
    }
    // Values given as logarithms: forecasts of the caller's values that leave their range
    // by more than half its width (widened by the data's own trend) run away, as a small
    // error of the level at a quiet hour becomes a factor at a busy one.  Only the
    // structures that run away least are weighed.
    std::vector<double> away(fits.size(), 0.0);
    if (cfg_.scale.logged()) {
        const ForecastBand band = ForecastBand::of(y, n, cfg_.scale);
        const double* cv = caller_values(y, n, raw_values);
        for (std::size_t i = 0; i < fits.size(); ++i)
            away[i] = fits[i].raw ? excursion(cv, n, mult, fits[i], longest, ValueScale{}, band)
                                  : excursion(y, n, mult, fits[i], longest, cfg_.scale, band);
    }
    // The season first, each length by its best structure, whether or not it runs away
    // (a season whose zigzag keeps a growing series' forecasts within the values' range
    // does not stand for a trend that leaves it); then, of the structures of that season
    // that run away least, the one the held-back forecasts choose.
    std::size_t season = 0;  // 0: every season's structures weighed together
    if (validate && seasons.size() > 1) {
        std::vector<SeasonScore> scores;
        for (std::size_t m : seasons) {
            SeasonScore sc;
            sc.m = m;
            for (std::size_t i = 0; i < fits.size(); ++i)
                if (fits[i].m == m && std::isfinite(fits[i].sse)) {
                    sc.error = std::min(sc.error, errors[i]);
                    sc.aicc = std::min(sc.aicc, fits[i].aicc);
                }
            scores.push_back(sc);
        }
        season = supported_season(scores, n, held);
        for (std::size_t i = 0; i < fits.size(); ++i)
            if (fits[i].m != season) away[i] = kInf;
    }
    std::vector<bool> eligible = least_away(away);
    if (season != 0)
        for (std::size_t i = 0; i < fits.size(); ++i) eligible[i] = eligible[i] && fits[i].m == season;
    Fit best;
    const std::optional<std::size_t> chosen = choose_held_out(
        errors, eligible, [&](std::size_t i) { return std::isfinite(fits[i].sse); },
        [&](std::size_t i, std::size_t j) { return plainer(fits[i], fits[j]); });
    if (chosen) {
        if (*chosen < fits.size()) best = fits[*chosen];
    } else {
        for (std::size_t i = 0; i < fits.size(); ++i)
            if (eligible[i] && better(fits[i], best)) best = fits[i];
    }
    if (!std::isfinite(best.sse))
        best = level_only(y, mult, seasons.front(), initial_season(y, n, seasons.front(), mult));
    structure_.at = s;
    structure_.raw = best.raw;
    structure_.m = best.m;
    structure_.trend = best.trend;
    structure_.alpha = best.p.alpha;
    structure_.beta = best.p.beta;
    structure_.gamma = best.p.gamma;
    structure_.phi = best.p.phi;
}

void HoltWinters::fit_at(std::size_t c) const {
    const std::size_t from = c > window() ? c - window() : 0, n = c - from;
    std::vector<double> raw_values;
    const double* y = structure_.raw ? caller_values(hist_.from(from), n, raw_values) : hist_.from(from);
    const bool mult = cfg_.multiplicative;
    const std::size_t m = structure_.m;
    std::vector<double> s0 = initial_season(y, n, m, mult);
    const Smoothing start{structure_.alpha, structure_.beta, structure_.gamma, structure_.phi, 0.0, 0.0};
    Fit best = fit_kind(y, n, mult, m, structure_.trend, s0, &start);
    if (!std::isfinite(best.sse)) best = level_only(y, mult, m, s0);
    fit_count_ = c;
    raw_ = structure_.raw;
    m_ = m;
    trend_kind_ = best.trend;
    alpha_ = best.p.alpha;
    beta_ = best.p.beta;
    gamma_ = best.p.gamma;
    phi_ = best.p.phi;
    // Run the window through the online step, so that the state is exactly what
    // one-at-a-time updates produce from here on.
    level_ = best.p.l0;
    trend_ = best.p.b0;
    seasonal_ = std::move(best.s0);
    recent_.assign(m_, hist_.from(from)[0]);
    pos_ = 0;
    for (std::size_t t = 0; t < n; ++t) step(hist_.from(from)[t]);
    filtered_ = c;
}

void HoltWinters::refresh() const {
    if (legacy_) return;
    const std::size_t n = hist_.count();
    const std::size_t c = latest_checkpoint(n, cfg_.training_size);
    if (c == 0) return;
    if (c != fit_count_) {
        const std::size_t s = structure_checkpoint(c, cfg_.training_size, kStructureGrowth, kStructureEvery);
        if (structure_.at != s) choose_structure(s);
        fit_at(c);
    }
    while (filtered_ < n) step(hist_.at(filtered_++));
}

std::size_t HoltWinters::pending_work() const {
    if (legacy_) return 0;
    const std::size_t n = hist_.count(), c = latest_checkpoint(n, cfg_.training_size);
    return lazy_fit_work(n, c, fit_count_, filtered_, std::min(c, window()));
}

void HoltWinters::step(double given) const {
    const double y = raw_ ? cfg_.scale.original(given) : given;
    const bool mult = cfg_.multiplicative;
    double season = seasonal_[pos_];
    double base = level_ + phi_ * trend_;
    double nl, ns;
    if (mult) {
        nl = alpha_ * (y / season) + (1.0 - alpha_) * base;
        ns = nl > 0 ? gamma_ * (y / nl) + (1.0 - gamma_) * season : season;
    } else {
        nl = alpha_ * (y - season) + (1.0 - alpha_) * base;
        ns = gamma_ * (y - nl) + (1.0 - gamma_) * season;
    }
    double nb = beta_ * (nl - level_) + (1.0 - beta_) * phi_ * trend_;
    bool sane = std::isfinite(nl) && std::isfinite(nb) && std::isfinite(ns) && (!mult || (nl > 0 && ns > 0));
    if (!sane) {
        // The state left the region where the recursion means anything (a level
        // collapsing to zero under a multiplicative season, an overflow): restart the
        // level from this observation, drop the trend and keep the season if it is sound.
        if (!(std::isfinite(season) && (!mult || season > 0))) season = mult ? 1.0 : 0.0;
        nl = mult ? y / season : y - season;
        nb = 0.0;
        ns = season;
    }
    level_ = nl;
    trend_ = nb;
    seasonal_[pos_] = ns;
    recent_[pos_] = given;
    if (++pos_ == m_) pos_ = 0;
}

std::vector<bool> HoltWinters::scales() const {
    // A season that adds to the caller's values, or one that adds to their logarithms
    // (multiplies them): the caller's values are weighed as a structure of their own.
    if (cfg_.scale.logged() && !cfg_.multiplicative) return {false, true};
    return {false};
}

const double* HoltWinters::caller_values(const double* y, std::size_t n, std::vector<double>& out) const {
    out.resize(n);
    for (std::size_t t = 0; t < n; ++t) out[t] = cfg_.scale.original(y[t]);
    return out.data();
}

double HoltWinters::given_scale(double f) const {
    if (!raw_) return f;
    // A forecast at or below -c has no logarithm: the least value that has one.
    return std::log(std::max(f + cfg_.scale.log_offset, std::numeric_limits<double>::min()));
}

double HoltWinters::forecast_steps(std::size_t h) const {
    refresh();
    if (h == 0) {
        std::size_t last = (pos_ + m_ - 1) % m_;
        return given_scale(cfg_.multiplicative ? level_ * seasonal_[last] : level_ + seasonal_[last]);
    }
    double damp;
    if (phi_ == 1.0) {
        damp = static_cast<double>(h);
    } else {
        // phi + phi^2 + ... + phi^h
        damp = phi_ * (1.0 - std::pow(phi_, static_cast<double>(h))) / (1.0 - phi_);
    }
    double base = level_ + damp * trend_;
    double season = seasonal_[(pos_ + h - 1) % m_];
    return given_scale(cfg_.multiplicative ? base * season : base + season);
}

double HoltWinters::fallback_forecast(std::size_t h) const {
    refresh();
    if (recent_.empty()) return std::numeric_limits<double>::quiet_NaN();
    return recent_[(pos_ + (h == 0 ? m_ - 1 : h - 1)) % m_];
}

void HoltWinters::reset_state() {
    legacy_ = false;
    hist_.clear();
    structure_ = Structure{};
    fit_count_ = filtered_ = 0;
    raw_ = false;
    m_ = 1;
    trend_kind_ = 0;
    alpha_ = 0.5, beta_ = 0.0, gamma_ = 0.0, phi_ = 1.0;
    level_ = trend_ = 0.0;
    seasonal_.clear();
    recent_.clear();
    pos_ = 0;
}

std::unique_ptr<ForecastModel> HoltWinters::clone_model() const { return std::make_unique<HoltWinters>(*this); }

std::string HoltWinters::describe() const {
    std::string s = std::string("hws(") + (cfg_.multiplicative ? "multiplicative" : "additive");
    if (!initialized())
        return s + ", needs " + std::to_string(cfg_.training_size) + " observations, has " +
               std::to_string(hist_.count()) + ")";
    refresh();
    static const char* trends[] = {"none", "linear", "damped"};
    s += ", season " + std::to_string(m_) + ", trend " + trends[trend_kind_] + ", alpha " + fmt(alpha_);
    if (trend_kind_ != 0) s += ", beta " + fmt(beta_);
    if (m_ > 1) s += ", gamma " + fmt(gamma_);
    if (trend_kind_ == 2) s += ", phi " + fmt(phi_);
    if (cfg_.scale.logged()) {
        const std::string c = fmt(cfg_.scale.log_offset);
        s += raw_ ? ", fitted on v = e^x - " + c : ", fitted on x = ln(v + " + c + ")";
    }
    return s + ")";
}

namespace {
// 1: fitted once, no observations kept; 2: observations kept, refits at checkpoints;
// 3: the scale errors are weighed on, and whether the structure is on the caller's values;
// 4: whether the season was given.
constexpr std::uint32_t kStateVersion = 4;
}  // namespace

void HoltWinters::save_state(ByteWriter& out) const {
    refresh();  // the copy then forecasts without fitting again
    out.u32(kStateVersion);
    out.boolean(cfg_.multiplicative);
    out.u64(cfg_.season);
    out.boolean(cfg_.compute_season);
    out.u64(cfg_.training_size);
    out.i64(cfg_.trend);
    out.u64(cfg_.error_history_length);
    out.boolean(cfg_.use_full_error_history);
    out.f64(cfg_.scale.log_offset);
    out.boolean(cfg_.season_given);
    out.boolean(legacy_);
    // Only the observations the next fits need: a batch absorbed before its first fit
    // kept those back to the window before the structure checkpoint, up to a quarter of
    // the history.
    const std::size_t keep =
        std::max(hist_.base, first_needed(hist_.count(), cfg_.training_size, kStructureGrowth, window(), structure_.at,
                                          fit_count_, filtered_, kStructureEvery));
    out.u64(keep);
    out.doubles(
        std::vector<double>(hist_.values.begin() + static_cast<std::ptrdiff_t>(keep - hist_.base), hist_.values.end()));
    out.u64(structure_.at);
    out.u64(structure_.m);
    out.i64(structure_.trend);
    for (double v : {structure_.alpha, structure_.beta, structure_.gamma, structure_.phi}) out.f64(v);
    out.boolean(structure_.raw);
    out.boolean(raw_);
    out.u64(fit_count_);
    out.u64(filtered_);
    out.u64(m_);
    out.i64(trend_kind_);
    for (double v : {alpha_, beta_, gamma_, phi_, level_, trend_}) out.f64(v);
    out.doubles(seasonal_);
    out.doubles(recent_);
    out.u64(pos_);
}

void HoltWinters::load_state(ByteReader& in) {
    const std::uint32_t version = in.u32();
    if (version < 1 || version > kStateVersion) throw std::invalid_argument("hws model bytes of an unknown version");
    // Every field is held to what the factory makes and the fits leave: a value out of
    // its range, a count beyond the observations kept or an observation that is not
    // finite reads as corrupt bytes.
    HoltWintersConfig c;
    c.multiplicative = in.boolean();
    c.season = in.u64();
    c.compute_season = in.boolean();
    c.training_size = in.u64();
    c.trend = static_cast<int>(in.i64_in(-1, 2));
    c.error_history_length = in.u64();
    c.use_full_error_history = in.boolean();
    if (version >= 3) c.scale.log_offset = in.finite_or_nan();
    if (version >= 4) c.season_given = in.boolean();
    HoltWinters h(c);  // validates the configuration
    // Observations are finite (positive for a multiplicative model): updates refuse others.
    auto observations = [&in, &c] {
        std::vector<double> v = in.finite_doubles();
        if (c.multiplicative)
            for (double y : v)
                if (!(y > 0.0)) corrupt_bytes();
        return v;
    };
    // The fits keep every weight (the damping too) in [0, 1].
    auto weight = [&in] { return in.f64_in(0.0, 1.0); };
    if (version == 1) {
        // Fitted models of version 1 go on with their weights; unfitted ones kept their
        // observations, which start the history.
        h.legacy_ = in.boolean();
        h.hist_.values = observations();
        if (h.legacy_) h.hist_.values.clear();
    } else {
        h.legacy_ = in.boolean();
        // (at most 2^62 observations before those kept, so that the count cannot wrap)
        h.hist_.base = in.u64_in(0, std::uint64_t{1} << 62);
        h.hist_.values = observations();
        h.structure_.at = in.u64();
        h.structure_.m = in.u64();
        h.structure_.trend = static_cast<int>(in.i64_in(0, 2));
        h.structure_.alpha = weight(), h.structure_.beta = weight(), h.structure_.gamma = weight();
        h.structure_.phi = weight();
        if (version >= 3) {
            h.structure_.raw = in.boolean();
            h.raw_ = in.boolean();
        }
        h.fit_count_ = in.u64();
        h.filtered_ = in.u64();
    }
    h.m_ = in.u64();
    h.trend_kind_ = static_cast<int>(in.i64_in(0, 2));
    h.alpha_ = weight(), h.beta_ = weight(), h.gamma_ = weight(), h.phi_ = weight();
    // (the state may have overflowed on extreme values: the forecasts fall back then)
    h.level_ = in.f64(), h.trend_ = in.f64();
    h.seasonal_ = in.doubles();
    h.recent_ = in.finite_doubles();  // the last observation of each slot
    h.pos_ = in.u64();
    const std::size_t n = h.hist_.count();
    const bool fitted = h.legacy_ || h.fit_count_ > 0;
    bool ok = h.m_ >= 1 && h.structure_.m >= 1 && h.structure_.at <= n && h.fit_count_ <= n && h.filtered_ <= n &&
              (h.legacy_ || h.filtered_ >= h.hist_.base || h.fit_count_ == 0) &&
              (!fitted || (h.seasonal_.size() == h.m_ && h.recent_.size() == h.m_ && h.pos_ < h.m_)) &&
              // a fit needs the training observations; a season is chosen from the data at hand
              (h.legacy_ || h.fit_count_ == 0 || h.fit_count_ >= c.training_size) &&
              (h.structure_.m == 1 || h.structure_.m <= std::min(h.structure_.at, h.window())) &&
              (h.legacy_ || !fitted || h.m_ <= n) &&
              // a structure on the caller's values needs the transform it undoes
              (h.cfg_.scale.logged() || !(h.raw_ || h.structure_.raw));
    // The observations kept reach back to the first one the next fits read.
    if (ok && !h.legacy_)
        ok = h.hist_.base <= first_needed(n, c.training_size, kStructureGrowth, h.window(), h.structure_.at,
                                          h.fit_count_, h.filtered_, kStructureEvery);
    if (!ok) corrupt_bytes();
    *this = std::move(h);
}

// ------------------------------------------------------------------ factory

namespace {

// Seasons of `season` observations that make kLeastTraining.
std::size_t seasons_for(std::size_t season) { return (kLeastTraining + season - 1) / season; }

// Training observations the caller's keywords give (`given`, as the caller wrote them)
// that are too few: the text says which setting makes enough.
[[noreturn]] void too_few(const std::string& given, std::size_t training, const std::string& remedy) {
    throw std::invalid_argument("hws: too few points: " + given + " trains on " + std::to_string(training) +
                                " observations and the model needs at least " + std::to_string(kLeastTraining) +
                                ": give " + remedy);
}

std::size_t positive_count(const Params& p, const std::string& key, std::int64_t min) {
    auto v = p.integer(key);
    if (*v < min)
        throw std::invalid_argument("hws: " + key + " must be at least " + std::to_string(min) + ", got " +
                                    std::to_string(*v));
    return static_cast<std::size_t>(*v);
}

std::unique_ptr<ForecastModel> make_hws(const Params& p) {
    HoltWintersConfig c;
    if (auto type = p.text("algorithm_type")) {
        std::string t = *type;
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (t == "multiplicative")
            c.multiplicative = true;
        else if (t != "additive")
            throw std::invalid_argument("hws: algorithm_type must be 'additive' or 'multiplicative', got '" + *type +
                                        "'");
    }
    if (p.has("number_of_samples")) {
        // Explicit length: the training size, the season found in it; or, with
        // is_season_length, the season length itself.
        std::size_t count = positive_count(p, "number_of_samples", 1);
        if (p.flag("is_season_length").value_or(false)) {
            c.season = count;
            c.compute_season = p.flag("compute_seasonality").value_or(false);
            c.season_given = true;
            std::size_t seasons =
                p.has("initial_training_seasons") ? positive_count(p, "initial_training_seasons", 2) : 2;
            c.training_size = count * seasons;
            if (c.training_size < kLeastTraining)
                too_few("number_of_samples=" + std::to_string(count) +
                            " (the season length) x initial_training_seasons=" + std::to_string(seasons),
                        c.training_size, "initial_training_seasons=" + std::to_string(seasons_for(count)) + " or more");
        } else {
            c.training_size = count;
            c.season = std::max<std::size_t>(1, count / 2);
            c.compute_season = true;
            if (c.training_size < kLeastTraining)
                too_few("number_of_samples=" + std::to_string(count), c.training_size,
                        "number_of_samples=" + std::to_string(kLeastTraining) + " or more");
        }
    } else if (p.has("samples_per_season")) {
        c.season = positive_count(p, "samples_per_season", 1);
        const bool seasons_given = p.has("initial_training_seasons");
        std::size_t seasons = seasons_given ? positive_count(p, "initial_training_seasons", 1) : 2;
        c.compute_season = p.flag("compute_seasonality").value_or(true);
        c.season_given = true;
        c.training_size = c.season * seasons;
        const std::string given = "samples_per_season=" + std::to_string(c.season) + " x initial_training_seasons=" +
                                  std::to_string(seasons) + (seasons_given ? "" : " (its default)");
        if (c.training_size < kLeastTraining)
            too_few(given, c.training_size,
                    "initial_training_seasons=" + std::to_string(seasons_for(c.season)) + " or more" +
                        (c.season == 1 ? " (samples_per_season=1 is a model without a season)" : ""));
        if (!c.compute_season && c.season > 1 && seasons < 2)
            throw std::invalid_argument("hws: too few points: a season of samples_per_season=" +
                                        std::to_string(c.season) + " is estimated on two seasons at least, and " +
                                        given + " gives one: give initial_training_seasons=2 or more, or "
                                        "compute_seasonality=True");
    } else {
        throw std::invalid_argument(
            "hws() needs samples_per_season (with initial_training_seasons) or number_of_samples");
    }
    if (p.has("error_history_length")) c.error_history_length = positive_count(p, "error_history_length", 1);
    c.use_full_error_history = p.flag("use_full_error_history").value_or(false);
    if (p.has("trend")) {
        const ParamValue* v = nullptr;
        for (const auto& item : p.items())
            if (item.first == "trend") v = &item.second;
        if (v->kind != ParamValue::Kind::Text)
            throw std::invalid_argument(
                "hws: trend must be one of the strings 'auto' (the default: none, linear or damped, whichever "
                "gives the lowest AICc), 'none', 'linear' or 'damped'");
        const std::string t = v->text;
        if (t == "auto")
            c.trend = -1;
        else if (t == "none")
            c.trend = 0;
        else if (t == "linear")
            c.trend = 1;
        else if (t == "damped")
            c.trend = 2;
        else
            throw std::invalid_argument("hws: trend must be 'auto', 'none', 'linear' or 'damped', got '" + t + "'");
    }
    c.scale = value_scale(p);
    return std::make_unique<HoltWinters>(c);
}

std::vector<std::unique_ptr<ForecastModel>> hws_candidates(const CandidateSpec& spec) {
    std::vector<std::unique_ptr<ForecastModel>> out;
    HoltWintersConfig c;
    c.training_size = std::max<std::size_t>(spec.training_size, 4);
    c.scale = spec.scale;
    std::size_t m = 1;
    for (std::size_t s : spec.seasons)
        if (s >= 2 && 2 * s <= c.training_size) m = std::max(m, s);
    c.season = m;
    c.compute_season = false;
    if (m > 1) {
        out.push_back(std::make_unique<HoltWinters>(c));  // the season with the trend chosen by AICc
        c.season = 1;
        out.push_back(std::make_unique<HoltWinters>(c));  // the same without a season
    } else {
        // No season in the start-up data: one that looks for its season as the data grow
        // (none among the structures it weighs), up to half its window, the window's own
        // half never taken as a season by itself.
        c.season = kHoltWintersWindow / 2 + 1;
        c.compute_season = true;
        out.push_back(std::make_unique<HoltWinters>(c));
    }
    return out;
}

}  // namespace

void register_holt_winters(Registry& r) {
    r.add(ModelKind{
        "hws",
        {"samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
         "error_history_length", "use_full_error_history", "is_season_length", "number_of_samples", "min_training_data",
         "trend", "log_offset"},
        make_hws,
        [] { return std::make_unique<HoltWinters>(); },
        hws_candidates,
        {"season length, or with compute_seasonality the longest season searched, itself a candidate "
         "(no default: give it or number_of_samples; 1 with initial_training_seasons of at least 4 makes a "
         "model without a season)",
         "seasons of observations before the first fit (default 2)",
         "'additive' (default) or 'multiplicative' (positive values only)",
         "search the season up to samples_per_season: the two strongest seasons found and the given length "
         "are weighed against none; a season is taken where it forecasts held-back recent data about as well "
         "as none or better (within 5%) and, with fewer than 8 cycles in the data, clearly better or with a "
         "lower AICc too; of several, the lowest AICc among those that forecast about as well "
         "(default True; False with is_season_length)",
         "at least 1 (default 2); kept for compatibility", "True or False (default False); kept for compatibility",
         "with number_of_samples: True makes it the season length, trained on "
         "initial_training_seasons seasons (default False)",
         "observations before the first fit, seasons searched up to half of it (default: none)",
         "accepted and unused (the training size comes from the keywords above)",
         "'auto' (default: none, linear or damped by AICc), 'none', 'linear' or 'damped'",
         "c when the values are ln(v + c) of a series v: errors are weighed as differences of v (default None: "
         "of the values as given)"}});
}

}  // namespace velmora::core::engine
