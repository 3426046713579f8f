#include "core/engine/bats.hpp"
#include "core/numeric/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "core/engine/arima_estimate.hpp"
#include "core/engine/holdout.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"
#include "core/numeric/dense.hpp"
#include "core/numeric/interrupt.hpp"
#include "core/numeric/minimize.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::core::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using numeric::kNaN;
// 1: fitted once, no observations kept; 2: observations kept, refits at checkpoints;
// 3: the log offset of the values; 4: the season given.
constexpr std::uint32_t kBatsStateVersion = 4;
constexpr int kMaxArma = 3;
// Structure checkpoints: each at least this many percent beyond the last.
constexpr std::size_t kStructureGrowth = 20;

}  // namespace

// Written through expm1/log1p: with a lambda near 0 (which the estimate reaches) the plain
// pow forms lose every digit ((1 + 1e-16 z)^(1e16) is e^2 whatever z is).
double box_cox(double y, double lambda) {
    if (lambda == 0.0) return std::log(y);
    return std::expm1(lambda * std::log(y)) / lambda;
}

double inverse_box_cox(double z, double lambda) {
    if (lambda == 0.0) return std::exp(z);
    const double t = lambda * z;
    if (!(t > -1.0)) return kNaN;
    return std::exp(std::log1p(t) / lambda);
}

// ------------------------------------------------------------------ state recursions

double BatsState::predict() const {
    double f = level + (trend ? phi * slope : 0.0);
    for (std::size_t i = 0; i < seasons.size(); ++i) f += seasonal[i][pos[i]];
    for (std::size_t j = 0; j < ar.size(); ++j) f += ar[j] * d_hist[j];
    for (std::size_t j = 0; j < ma.size(); ++j) f += ma[j] * e_hist[j];
    return f;
}

double BatsState::step(double z) {
    double dhat = 0.0;
    for (std::size_t j = 0; j < ar.size(); ++j) dhat += ar[j] * d_hist[j];
    for (std::size_t j = 0; j < ma.size(); ++j) dhat += ma[j] * e_hist[j];
    const double e = z - predict();
    const double d = dhat + e;
    const double damped = trend ? phi * slope : 0.0;
    level = level + damped + alpha * d;
    if (trend) slope = damped + beta * d;
    for (std::size_t i = 0; i < seasons.size(); ++i) {
        seasonal[i][pos[i]] += gamma[i] * d;
        pos[i] = (pos[i] + 1) % seasons[i];
    }
    if (!d_hist.empty()) {
        std::copy_backward(d_hist.begin(), d_hist.end() - 1, d_hist.end());
        d_hist[0] = d;
    }
    if (!e_hist.empty()) {
        std::copy_backward(e_hist.begin(), e_hist.end() - 1, e_hist.end());
        e_hist[0] = e;
    }
    return e;
}

double BatsState::forecast(std::size_t h) const {
    if (h == 0) return 0.0;
    std::vector<double> path(h);
    forecast_path(h, path.data());
    return path[h - 1];
}

void BatsState::forecast_path(std::size_t h, double* out) const {
    double l = level, b = slope;
    std::vector<double> dh(d_hist), eh(e_hist);
    for (std::size_t j = 1; j <= h; ++j) {
        numeric::check_interrupt_at(j);
        const double damped = trend ? phi * b : 0.0;
        double dhat = 0.0;
        for (std::size_t k = 0; k < ar.size(); ++k) dhat += ar[k] * dh[k];
        for (std::size_t k = 0; k < ma.size(); ++k) dhat += ma[k] * eh[k];
        double f = l + damped + dhat;
        for (std::size_t i = 0; i < seasons.size(); ++i) f += seasonal[i][(pos[i] + j - 1) % seasons[i]];
        out[j - 1] = f;
        l += damped;
        b = damped;
        if (!dh.empty()) {
            std::copy_backward(dh.begin(), dh.end() - 1, dh.end());
            dh[0] = dhat;
        }
        if (!eh.empty()) {
            std::copy_backward(eh.begin(), eh.end() - 1, eh.end());
            eh[0] = 0.0;
        }
    }
}

// ------------------------------------------------------------------ fitting

namespace {

struct Structure {
    bool box_cox = false;
    int trend = 0;
    int p = 0, q = 0;
};

// Initial level, slope and seasonal seeds: least squares of the first seasons of z on a
// line and seasonal dummies (each season's seeds summing to zero).  With many seasonal
// slots the dummies would cost too much per evaluation: mean deviations by phase then.
void initial_states(const std::vector<double>& z, BatsState& st) {
    const std::size_t n = z.size();
    std::size_t longest = 1, slots = 0;
    for (std::size_t m : st.seasons) {
        longest = std::max(longest, m);
        slots += m - 1;
    }
    const std::size_t w = std::min(n, std::max<std::size_t>(3 * longest, 20));
    st.seasonal.assign(st.seasons.size(), {});
    st.pos.assign(st.seasons.size(), 0);
    for (std::size_t i = 0; i < st.seasons.size(); ++i) st.seasonal[i].assign(st.seasons[i], 0.0);
    st.d_hist.assign(st.ar.size(), 0.0);
    st.e_hist.assign(st.ma.size(), 0.0);
    const std::size_t cols = 1 + (st.trend ? 1 : 0) + (slots <= 48 ? slots : 0);
    if (w > cols + 1) {
        std::vector<double> Z(w * cols, 0.0), coef;
        for (std::size_t t = 0; t < w; ++t) {
            Z[t] = 1.0;
            if (st.trend) Z[w + t] = static_cast<double>(t);
        }
        std::size_t c = 1 + (st.trend ? 1 : 0);
        if (slots <= 48)
            for (std::size_t m : st.seasons) {
                for (std::size_t t = 0; t < w; ++t)
                    if (t % m) Z[(c + t % m - 1) * w + t] = 1.0;
                c += m - 1;
            }
        numeric::least_squares(Z.data(), w, cols, z.data(), coef);
        double intercept = coef[0];
        const double slope = st.trend ? coef[1] : 0.0;
        std::vector<double> r(z.begin(), z.begin() + static_cast<long>(w));
        for (std::size_t t = 0; t < w; ++t) r[t] -= intercept + slope * static_cast<double>(t);
        c = 1 + (st.trend ? 1 : 0);
        for (std::size_t i = 0; i < st.seasons.size(); ++i) {
            const std::size_t m = st.seasons[i];
            std::vector<double>& seeds = st.seasonal[i];
            if (slots <= 48) {
                for (std::size_t k = 1; k < m; ++k) seeds[k] = coef[c + k - 1];
                c += m - 1;
            } else {
                // Mean deviation by phase of what the line and earlier seasons leave.
                std::vector<double> cnt(m, 0.0);
                for (std::size_t t = 0; t < w; ++t) {
                    seeds[t % m] += r[t];
                    cnt[t % m] += 1.0;
                }
                for (std::size_t k = 0; k < m; ++k) seeds[k] = cnt[k] > 0 ? seeds[k] / cnt[k] : 0.0;
                for (std::size_t t = 0; t < w; ++t) r[t] -= seeds[t % m];
            }
            double centre = 0.0;
            for (double v : seeds) centre += v;
            centre /= static_cast<double>(m);
            for (double& v : seeds) v -= centre;
            intercept += centre;
        }
        st.slope = slope;
        st.level = intercept - slope;  // so that the first prediction is the line at t = 0
        if (!std::isfinite(st.level) || !std::isfinite(st.slope)) {
            st.level = z[0];
            st.slope = 0.0;
        }
        if (!st.trend) st.level = intercept;
        return;
    }
    double mean = 0.0;
    for (std::size_t t = 0; t < w; ++t) mean += z[t];
    st.level = mean / static_cast<double>(w);
    st.slope = 0.0;
}

struct FitResult {
    BatsState st;  // parameters and initial states (before the training data)
    std::vector<double> x;
    double aic = kInf;
    std::vector<double> residuals;
};

class Fitter {
public:
    Fitter(const std::vector<double>& y, std::vector<std::size_t> seasons) : y_(y), seasons_(std::move(seasons)) {
        for (double v : y_) sum_log_ += v > 0.0 ? std::log(v) : 0.0;
    }

    FitResult fit(const Structure& s, const std::vector<double>* start) const {
        std::vector<double> lo, hi, x0;
        auto add = [&](double l, double h, double v) {
            lo.push_back(l);
            hi.push_back(h);
            x0.push_back(v);
        };
        // The trend and seasonal weights as shares of what the admissible region leaves
        // them (beta <= alpha, gamma <= 1 - alpha), so that the region is a box.
        add(1e-4, 0.9999, 0.2);                                                // alpha
        if (s.trend) add(0.0, 1.0, 0.1);                                       // beta / alpha
        if (s.trend == 2) add(0.8, 0.98, 0.95);                                // phi
        for (std::size_t i = 0; i < seasons_.size(); ++i) add(0.0, 1.0, 0.1);  // gamma / (1 - alpha)
        if (s.box_cox) add(0.0, 1.0, 0.5);
        for (int j = 0; j < s.p + s.q; ++j) add(-0.95, 0.95, 0.0);
        if (start)
            for (std::size_t i = 0; i < std::min(start->size(), x0.size()); ++i) x0[i] = (*start)[i];
        auto objective = [&](const double* x) { return evaluate(s, x, nullptr, nullptr); };
        numeric::MinimizeOptions opt;
        opt.max_evaluations = 400 * (x0.size() + 1);
        auto r = numeric::minimize_box(objective, x0, lo, hi, opt);
        FitResult out;
        std::vector<double> resid;
        const double obj = evaluate(s, r.x.data(), &out.st, &resid);
        if (!std::isfinite(obj)) return out;
        std::size_t states = 1 + (s.trend ? 1 : 0);
        for (std::size_t m : seasons_) states += m;
        out.aic = obj + 2.0 * static_cast<double>(r.x.size() + states);
        out.x = r.x;
        out.residuals = std::move(resid);
        return out;
    }

private:
    // -2 log-likelihood (up to constants) with the Box-Cox Jacobian; the parameters and
    // initial states into `keep` when given, the one-step errors into `resid`.
    double evaluate(const Structure& s, const double* x, BatsState* keep, std::vector<double>* resid) const {
        BatsState st;
        st.seasons = seasons_;
        st.box_cox = s.box_cox;
        st.trend = s.trend;
        std::size_t k = 0;
        st.alpha = x[k++];
        if (s.trend) st.beta = st.alpha * x[k++];
        st.phi = s.trend == 2 ? x[k++] : 1.0;
        st.gamma.assign(seasons_.size(), 0.0);
        for (double& g : st.gamma) g = (1.0 - st.alpha) * x[k++];
        st.lambda = s.box_cox ? x[k++] : 1.0;
        if (s.p + s.q > 0) {
            std::vector<double> u(static_cast<std::size_t>(s.p + s.q));
            for (std::size_t j = 0; j < u.size(); ++j) u[j] = std::atanh(x[k + j]);
            st.ar.assign(static_cast<std::size_t>(s.p), 0.0);
            st.ma.assign(static_cast<std::size_t>(s.q), 0.0);
            if (s.p) partial_to_coefficients(u.data(), s.p, st.ar.data());
            if (s.q) {
                partial_to_coefficients(u.data() + s.p, s.q, st.ma.data());
                for (double& v : st.ma) v = -v;
            }
        }
        const std::size_t n = y_.size();
        std::vector<double> z(n);
        for (std::size_t t = 0; t < n; ++t) z[t] = s.box_cox ? box_cox(y_[t], st.lambda) : y_[t];
        initial_states(z, st);
        if (keep) *keep = st;
        if (resid) resid->assign(n, 0.0);
        double sse = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double e = st.step(z[t]);
            if (resid) (*resid)[t] = e;
            sse += e * e;
            if (!std::isfinite(sse)) return kInf;
        }
        const double dn = static_cast<double>(n);
        const double var = std::max(sse / dn, 1e-300);
        double obj = dn * std::log(var);
        if (s.box_cox) obj -= 2.0 * (st.lambda - 1.0) * sum_log_;
        return std::isfinite(obj) ? obj : kInf;
    }

    const std::vector<double>& y_;
    std::vector<std::size_t> seasons_;
    double sum_log_ = 0.0;
};

}  // namespace

Bats::Bats(const BatsConfig& config) : cfg_(config) {}

std::size_t Bats::training_size() const {
    if (cfg_.training_size < 1) return kDefaultTraining;
    return std::max<std::size_t>(4, static_cast<std::size_t>(cfg_.training_size));
}

void Bats::check_value(double value) const {
    const bool transformed = cfg_.box_cox == 1 || (legacy_ && st_.box_cox);
    if (transformed && !(value > 0.0)) {
        throw std::invalid_argument(std::string("bats with a Box-Cox transformation takes positive values only, got ") +
                                    numeric::general_text(value, 17));
    }
}

void Bats::step(double value) const {
    const double z = st_.box_cox ? box_cox(value, st_.lambda) : value;
    const double e = st_.step(z);
    st_.last_fitted = st_.box_cox ? inverse_box_cox(z - e, st_.lambda) : z - e;
}

void Bats::absorb(double value) {
    if (legacy_) {
        step(value);
        return;
    }
    const bool turns = !nonpositive_ && !(value > 0.0);
    nonpositive_ = nonpositive_ || turns;
    hist_.push(value);
    // The first value that is not positive (once the model has started) calls for the
    // structure again without Box-Cox: chosen at once on the window before it, which is at
    // hand, so that no older values need be kept for it.
    if (turns && initialized()) turn_nonpositive();
    hist_.forget_old(training_size(), kStructureGrowth, window(), chosen_.at, fit_count_, filtered_);
}

void Bats::choose_structure(std::size_t at) const {
    const std::size_t from = at > window() ? at - window() : 0;
    const std::vector<double> y(hist_.from(from), hist_.from(from) + (at - from));
    const std::size_t n = y.size();
    std::vector<std::size_t> seasons;
    if (n >= 8)
        for (std::size_t m : find_seasons(y.data(), n, 2, 0.0, n / 2, true))
            if (m >= 2 && 2 * m <= n) seasons.push_back(m);
    // A season given joins those found, in place of one found next to it.
    const std::size_t given = cfg_.season >= 2 && 2 * cfg_.season <= n ? cfg_.season : 0;
    std::vector<std::size_t> found;
    if (given) {
        const std::size_t near = std::max<std::size_t>(1, given / 50);
        seasons.erase(std::remove_if(seasons.begin(), seasons.end(),
                                     [&](std::size_t m) { return m + near >= given && m <= given + near; }),
                      seasons.end());
        found = seasons;
        seasons.insert(seasons.begin(), given);
    }
    std::vector<bool> bc_options;
    if (cfg_.box_cox == 1)
        bc_options = {true};
    else if (cfg_.box_cox == 0 || nonpositive_)
        bc_options = {false};
    else
        bc_options = {false, true};

    std::size_t longest = 1;
    for (std::size_t m : seasons) longest = std::max(longest, m);
    // With a season, the seasons are judged by their forecasts of held-back recent data
    // (holdout.hpp), which a fit on one-step errors misjudges: a trend with ARMA errors
    // follows a daily curve step by step and forecasts it away.
    const HoldOut hold = HoldOut::of(n, longest, 2 * longest);
    const std::vector<double> head(y.begin(), y.end() - static_cast<std::ptrdiff_t>(hold.usable ? hold.held : 0));
    // The seasons found (and given), those found alone, each season alone and none: a season
    // found in a short or irregular cycle stays only when it forecasts better (or, with too
    // little data to hold back, lowers AIC); a season given stays unless the held-back
    // forecasts are better without it.  Each season is weighed alone as well: a spurious
    // second season (six days found beside the day in the logarithms of counts with quiet
    // nights) would otherwise take the first one down with it.
    std::vector<std::vector<std::size_t>> season_sets{seasons};
    auto add_set = [&](std::vector<std::size_t> set) {
        if (std::find(season_sets.begin(), season_sets.end(), set) == season_sets.end())
            season_sets.push_back(std::move(set));
    };
    if (hold.usable && !found.empty()) add_set(found);
    const bool without_given = hold.usable || !given;  // sets that leave the given season out
    if (seasons.size() > 1 && without_given)
        for (std::size_t m : seasons) add_set({m});
    if (!seasons.empty() && without_given) add_set({});
    // Structures whose forecasts run far beyond the values seen (ForecastBand) go after
    // those that do not, whatever their errors: with values given as ln(v + c) any
    // structure (ARMA errors fitted to logarithms turned a quiet night into a factor by
    // day), else a trend without a season (which follows a daily curve down and on).
    const std::size_t horizon = 2 * std::max<std::size_t>(12, longest);
    const ForecastBand band = ForecastBand::of(y.data(), n, cfg_.scale);
    auto away = [&](const FitResult& r) {
        if (!std::isfinite(r.aic)) return kInf;
        if (!cfg_.scale.logged() && !(r.st.trend && r.st.seasons.empty())) return 0.0;
        BatsState st = r.st;
        for (double v : y) st.step(st.box_cox ? box_cox(v, st.lambda) : v);
        std::vector<double> z(horizon);
        st.forecast_path(horizon, z.data());
        double worst = 0.0;
        for (std::size_t h = 1; h <= horizon; ++h) {
            const double v = st.box_cox ? inverse_box_cox(z[h - 1], st.lambda) : z[h - 1];
            worst = std::max(worst, band.excess(cfg_.scale.original(v), h));
        }
        return worst;
    };
    // Mean absolute error of the structure fitted on the head (from `start`) forecasting
    // the held-back values up to the longest season ahead.
    auto held_error = [&](const std::vector<std::size_t>& set, const Structure& s, const std::vector<double>& start) {
        if (!hold.usable) return kInf;
        FitResult h = Fitter(head, set).fit(s, &start);
        if (!std::isfinite(h.aic)) return kInf;
        BatsState st = h.st;
        auto z_of = [&](double v) { return st.box_cox ? box_cox(v, st.lambda) : v; };
        for (double v : head) st.step(z_of(v));
        // A forecast below the transform's range (z <= -1 / lambda, which a quiet night
        // can bring) is weighed as the lowest value the transform reaches, 0: it errs by
        // what it misses, where an error without a value made the whole set's error
        // infinite and the set went after one without a season.
        auto path = [&](std::size_t k, double* out) {
            st.forecast_path(k, out);
            if (st.box_cox)
                for (std::size_t i = 0; i < k; ++i) {
                    const double v = inverse_box_cox(out[i], st.lambda);
                    out[i] = std::isnan(v) && !std::isnan(out[i]) ? 0.0 : v;
                }
        };
        auto take = [&](std::size_t t) { return std::isfinite(st.step(z_of(y[t]))); };
        return held_back_error(y.data(), head.size(), n, longest, cfg_.scale, path, take);
    };

    struct Candidate {
        FitResult r;
        Structure s;
        std::size_t set = 0;  // index in season_sets
        double away = kInf;
    };
    std::vector<Candidate> cands;
    for (std::size_t k = 0; k < season_sets.size(); ++k) {
        Fitter candidate(y, season_sets[k]);
        for (bool bc : bc_options)
            for (int trend = 0; trend <= 2; ++trend) {
                if (trend && n < 6) continue;
                Candidate c;
                c.s = Structure{bc, trend, 0, 0};
                c.r = candidate.fit(c.s, nullptr);
                c.set = k;
                c.away = away(c.r);
                cands.push_back(std::move(c));
            }
    }
    std::vector<double> aways;
    std::vector<std::size_t> sets;
    for (const Candidate& c : cands) {
        aways.push_back(c.away);
        sets.push_back(c.set);
    }
    const std::vector<bool> eligible = least_away_within(aways, sets);
    // Within each set of seasons, Box-Cox and the trend by AIC among the structures that
    // run away least; then ARMA errors, searched on the residuals of that structure and
    // kept when they lower AIC and run away no further (ARMA errors fitted to logarithms
    // turned a quiet night into a factor by day).
    std::vector<std::size_t> lead(season_sets.size(), cands.size());
    for (std::size_t i = 0; i < cands.size(); ++i) {
        std::size_t& l = lead[cands[i].set];
        if (eligible[i] && std::isfinite(cands[i].r.aic) && (l == cands.size() || cands[i].r.aic < cands[l].r.aic))
            l = i;
    }
    // Each set as it forecasts: its structure with the ARMA errors it takes.  Those errors
    // cannot bring a set that runs away least any further in, so only the sets that run
    // away further are given them before the sets are weighed, the chosen one after.
    std::vector<Candidate> finals(season_sets.size());
    std::vector<bool> armed(season_sets.size(), false);
    auto arm = [&](std::size_t k) {
        Candidate& f = finals[k];
        armed[k] = true;
        if (n < 20) return;
        OrderChoice oc = search_orders(f.r.residuals.data(), n, nullptr, 0, OrderBounds{0, kMaxArma, 0, kMaxArma},
                                       ConstantMode::none);
        if (!oc.fit.ok || oc.fit.p + oc.fit.q == 0) return;
        Structure s = f.s;
        s.p = oc.fit.p;
        s.q = oc.fit.q;
        FitResult r = Fitter(y, season_sets[k]).fit(s, &f.r.x);
        const double r_away = away(r);
        if (std::isfinite(r.aic) && (r_away < f.away || (r_away == f.away && r.aic < f.r.aic))) {
            f.r = std::move(r);
            f.s = s;
            f.away = r_away;
        }
    };
    double fewest = kInf;
    for (std::size_t k = 0; k < season_sets.size(); ++k)
        if (lead[k] < cands.size()) {
            finals[k] = cands[lead[k]];
            fewest = std::min(fewest, finals[k].away);
        }
    for (std::size_t k = 0; k < season_sets.size(); ++k)
        if (lead[k] < cands.size() && finals[k].away > fewest) arm(k);
    // The sets that run away least as they forecast, by their held-back forecasts (a daily
    // season whose level took in a last day later than the season has it forecast the next
    // day a factor above the values seen without its ARMA errors, within them with them,
    // and went after a flat line that forecast none of the day's rise and fall).
    fewest = kInf;
    for (std::size_t k = 0; k < season_sets.size(); ++k)
        if (lead[k] < cands.size()) fewest = std::min(fewest, finals[k].away);
    std::vector<bool> standing(season_sets.size(), false);
    std::vector<double> errors(season_sets.size(), kInf);
    for (std::size_t k = 0; k < season_sets.size(); ++k) {
        standing[k] = lead[k] < cands.size() && finals[k].away <= fewest;
        if (standing[k]) errors[k] = held_error(season_sets[k], cands[lead[k]].s, cands[lead[k]].r.x);
    }
    // Of the sets that forecast about as well, the lower AIC (a season found in an irregular
    // cycle, the sunspots' or a quarter in prices, stays out where it forecasts no better);
    // one with the season given goes first where it forecasts the held-back values at least
    // as well as every set without it, and of two sets of seasons one holding the other the
    // larger (a season alone is chosen over the seasons together only where it forecasts
    // better: a week and a day forecast alike over a week held back, where AIC, which
    // charges the week's 168 seeds, would drop the week).
    auto has_given = [&](std::size_t k) {
        const std::vector<std::size_t>& set = season_sets[k];
        return given && std::find(set.begin(), set.end(), given) != set.end();
    };
    double with = kInf, without = kInf;
    for (std::size_t k = 0; k < season_sets.size(); ++k) {
        double& least = has_given(k) ? with : without;
        least = std::min(least, errors[k]);
    }
    const bool given_first = std::isfinite(with) && with <= without;
    auto rank = [&](std::size_t k) { return given_first && has_given(k) ? 0 : 1; };
    // Whether the seasons of set a hold every season of set b (and more).
    auto holds = [&](std::size_t a, std::size_t b) {
        const std::vector<std::size_t>&sa = season_sets[a], &sb = season_sets[b];
        return !sb.empty() && sa.size() > sb.size() && std::all_of(sb.begin(), sb.end(), [&](std::size_t m) {
            return std::find(sa.begin(), sa.end(), m) != sa.end();
        });
    };
    auto prefer = [&](std::size_t i, std::size_t j) {
        if (rank(i) != rank(j)) return rank(i) < rank(j);
        if (holds(i, j) || holds(j, i)) return holds(i, j);
        return cands[lead[i]].r.aic < cands[lead[j]].r.aic;
    };
    std::optional<std::size_t> set = choose_held_out(errors, standing, [](std::size_t) { return true; }, prefer);
    std::size_t chosen = season_sets.size();
    if (set && *set < season_sets.size()) {
        chosen = *set;
    } else {
        // Nothing to hold back: of the sets that run away least, the lower AIC.
        for (std::size_t k = 0; k < season_sets.size(); ++k)
            if (standing[k] && (chosen == season_sets.size() || cands[lead[k]].r.aic < cands[lead[chosen]].r.aic))
                chosen = k;
    }
    Structure best_s;
    std::vector<double> best_x;
    bool usable = false;
    if (chosen < season_sets.size()) {
        if (!armed[chosen]) arm(chosen);
        usable = std::isfinite(finals[chosen].r.aic);
        best_s = finals[chosen].s;
        best_x = std::move(finals[chosen].r.x);
        seasons = season_sets[chosen];
    } else {
        seasons.clear();
    }
    chosen_ = Chosen{};
    chosen_.at = at;
    chosen_.nonpositive = nonpositive_;
    chosen_.usable = usable;
    chosen_.seasons = seasons;
    chosen_.box_cox = best_s.box_cox;
    chosen_.trend = best_s.trend;
    chosen_.p = best_s.p;
    chosen_.q = best_s.q;
    chosen_.x = std::move(best_x);
}

void Bats::fit_at(std::size_t c) const {
    const std::size_t from = c > window() ? c - window() : 0;
    const std::vector<double> y(hist_.from(from), hist_.from(from) + (c - from));
    FitResult best;
    if (chosen_.usable) {
        Fitter fitter(y, chosen_.seasons);
        best = fitter.fit(Structure{chosen_.box_cox, chosen_.trend, chosen_.p, chosen_.q}, &chosen_.x);
    }
    if (!std::isfinite(best.aic)) {
        // Nothing estimable (too few or degenerate values): simple smoothing of the level.
        best = FitResult{};
        best.st.alpha = 0.5;
        best.st.level = y.front();
    }
    st_ = std::move(best.st);
    for (double v : y) step(v);
    fit_count_ = c;
    filtered_ = c;
}

void Bats::turn_nonpositive() const {
    // Where the first value that is not positive came: structure and weights chosen again
    // (without Box-Cox) on the window before it, in force until the checkpoints pass it.
    const std::size_t n = hist_.count();
    choose_structure(n);
    fit_at(n);
}

void Bats::refresh() const {
    if (legacy_) return;
    const std::size_t n = hist_.count();
    const std::size_t c = latest_checkpoint(n, training_size());
    if (c == 0) return;
    if (chosen_.at > 0 && chosen_.nonpositive != nonpositive_) {
        turn_nonpositive();  // bytes of an engine that chose the structure again lazily
    } else {
        // The structure of the latest structure checkpoint, or of the later point where
        // the values turned non-positive; the weights of the latest checkpoint past it.
        const std::size_t s = std::max(structure_checkpoint(c, training_size(), kStructureGrowth), chosen_.at);
        const std::size_t f = std::max(c, s);
        const bool again = chosen_.at != s;
        if (again) choose_structure(s);
        if (again || f != fit_count_) fit_at(f);
    }
    while (filtered_ < n) step(hist_.at(filtered_++));
}

std::size_t Bats::pending_work() const {
    if (legacy_) return 0;
    const std::size_t n = hist_.count(), c = latest_checkpoint(n, training_size());
    const bool again = c > 0 && chosen_.at < structure_checkpoint(c, training_size(), kStructureGrowth);
    return lazy_fit_work(n, c, again ? 0 : std::min(fit_count_, c), filtered_, std::min(c, window()));
}

double Bats::forecast_steps(std::size_t h) const {
    refresh();
    if (h == 0) return std::isfinite(st_.last_fitted) ? st_.last_fitted : times().last_value;
    const double z = st_.forecast(h);
    return st_.box_cox ? inverse_box_cox(z, st_.lambda) : z;
}

void Bats::reset_state() {
    legacy_ = false;
    nonpositive_ = false;
    hist_.clear();
    chosen_ = Chosen{};
    fit_count_ = filtered_ = 0;
    st_ = BatsState{};
}

std::string Bats::describe() const {
    if (!initialized()) return "bats (not initialized)";
    refresh();
    std::string s = "bats(";
    char buf[64];
    s += st_.box_cox ? "Box-Cox lambda " + numeric::general_text(st_.lambda, 3) + ", " : std::string("no Box-Cox, ");
    s += st_.trend == 0 ? "no trend" : (st_.trend == 1 ? "trend" : "damped trend");
    std::snprintf(buf, sizeof buf, ", ARMA(%zu,%zu), seasons [", st_.ar.size(), st_.ma.size());
    s += buf;
    for (std::size_t i = 0; i < st_.seasons.size(); ++i) s += (i ? ", " : "") + std::to_string(st_.seasons[i]);
    return s + "])";
}

void Bats::save_state(ByteWriter& out) const {
    refresh();  // the copy then forecasts without fitting again
    out.u32(kBatsStateVersion);
    out.i64(cfg_.training_size);
    out.i64(cfg_.box_cox);
    out.f64(cfg_.scale.log_offset);
    out.u64(cfg_.season);
    out.boolean(legacy_);
    out.boolean(nonpositive_);
    // Only the observations the next fits need: a batch absorbed before its first fit kept
    // those back to the window before the structure checkpoint.
    const std::size_t keep = std::max(hist_.base, first_needed(hist_.count(), training_size(), kStructureGrowth,
                                                               window(), chosen_.at, fit_count_, filtered_));
    out.u64(keep);
    out.doubles(
        std::vector<double>(hist_.values.begin() + static_cast<std::ptrdiff_t>(keep - hist_.base), hist_.values.end()));
    out.u64(chosen_.at);
    out.boolean(chosen_.nonpositive);
    out.boolean(chosen_.usable);
    out.u64(chosen_.seasons.size());
    for (std::size_t m : chosen_.seasons) out.u64(m);
    out.boolean(chosen_.box_cox);
    for (int v : {chosen_.trend, chosen_.p, chosen_.q}) out.i64(v);
    out.doubles(chosen_.x);
    out.u64(fit_count_);
    out.u64(filtered_);
    out.u64(st_.seasons.size());
    for (std::size_t i = 0; i < st_.seasons.size(); ++i) {
        out.u64(st_.seasons[i]);
        out.u64(st_.pos[i]);
        out.doubles(st_.seasonal[i]);
    }
    out.boolean(st_.box_cox);
    out.f64(st_.lambda);
    out.i64(st_.trend);
    for (double v : {st_.alpha, st_.beta, st_.phi, st_.level, st_.slope, st_.last_fitted}) out.f64(v);
    out.doubles(st_.gamma);
    out.doubles(st_.ar);
    out.doubles(st_.ma);
    out.doubles(st_.d_hist);
    out.doubles(st_.e_hist);
}

void Bats::load_state(ByteReader& in) {
    auto bad = [] { corrupt_bytes("inconsistent BATS state"); };
    const std::uint32_t version = in.u32();
    if (version < 1 || version > kBatsStateVersion)
        throw std::invalid_argument("engine model bytes: unknown BATS state version");
    // Every field is held to what the factory makes and the fits leave: a value out of
    // its range, a count beyond the observations kept or an observation that is not
    // finite reads as corrupt bytes.
    Bats m;
    m.cfg_.training_size = in.i64();
    m.cfg_.box_cox = static_cast<int>(in.i64_in(-1, 1));
    if (version >= 3) m.cfg_.scale.log_offset = in.finite_or_nan();
    // A season given is 0 (none) or at least 2; the factory caps it at 2^40.
    if (version >= 4) m.cfg_.season = in.u64_in(0, std::uint64_t{1} << 40);
    if (m.cfg_.season == 1) bad();
    if (version == 1) {
        // Fitted models of version 1 go on with their parameters; unfitted ones kept
        // their observations, which start the history.
        m.legacy_ = in.boolean();
        m.hist_.values = in.finite_doubles();
        if (m.legacy_) m.hist_.values.clear();
        for (double v : m.hist_.values) m.nonpositive_ = m.nonpositive_ || !(v > 0.0);
    } else {
        m.legacy_ = in.boolean();
        m.nonpositive_ = in.boolean();
        // (at most 2^62 observations before those kept, so that the count cannot wrap)
        m.hist_.base = in.u64_in(0, std::uint64_t{1} << 62);
        m.hist_.values = in.finite_doubles();
        Chosen& ch = m.chosen_;
        ch.at = in.u64();
        ch.nonpositive = in.boolean();
        ch.usable = in.boolean();
        const std::size_t k = in.count(8);
        for (std::size_t i = 0; i < k; ++i) ch.seasons.push_back(in.u64_in(2, ch.at));
        ch.box_cox = in.boolean();
        ch.trend = static_cast<int>(in.i64_in(0, 2));
        ch.p = static_cast<int>(in.i64_in(0, kMaxArma));
        ch.q = static_cast<int>(in.i64_in(0, kMaxArma));
        ch.x = in.finite_doubles();
        m.fit_count_ = in.u64();
        m.filtered_ = in.u64();
        const std::size_t n = m.hist_.count();
        if (ch.at > n || m.fit_count_ > n || m.filtered_ > n || (m.fit_count_ > 0 && m.filtered_ < m.hist_.base) ||
            (m.fit_count_ > 0 && m.fit_count_ < m.training_size()))
            bad();
        // The observations kept reach back to the first one the next fits read; a value
        // that is not positive among them has been seen.
        if (!m.legacy_ && m.hist_.base > first_needed(n, m.training_size(), kStructureGrowth, m.window(), ch.at,
                                                      m.fit_count_, m.filtered_))
            bad();
        for (double v : m.hist_.values)
            if (!(v > 0.0) && !m.nonpositive_) bad();
    }
    // Values a Box-Cox transformation takes are positive.
    if (m.cfg_.box_cox == 1 && m.nonpositive_) bad();
    // The states may have overflowed on extreme values (the forecasts fall back then); the
    // weights and ARMA coefficients are the fit's.
    const std::size_t ns = in.count(24);
    BatsState& st = m.st_;
    for (std::size_t i = 0; i < ns; ++i) {
        const std::size_t season = in.u64();
        const std::size_t pos = in.u64();
        std::vector<double> slots = in.doubles();
        if (season < 2 || slots.size() != season || pos >= season) bad();
        st.seasons.push_back(season);
        st.pos.push_back(pos);
        st.seasonal.push_back(std::move(slots));
    }
    st.box_cox = in.boolean();
    st.lambda = in.f64_in(0.0, 1.0);
    st.trend = static_cast<int>(in.i64_in(0, 2));
    // The weights lie where the fit keeps them: in [0, 1] (beta <= alpha, gamma <= 1 - alpha).
    st.alpha = in.f64_in(0.0, 1.0);
    st.beta = in.f64_in(0.0, 1.0);
    st.phi = in.f64_in(0.0, 1.0);
    st.level = in.f64();
    st.slope = in.f64();
    st.last_fitted = in.f64();
    st.gamma = in.finite_doubles();
    for (double g : st.gamma)
        if (!(g >= 0.0 && g <= 1.0)) bad();
    st.ar = in.finite_doubles();
    st.ma = in.finite_doubles();
    st.d_hist = in.doubles();
    st.e_hist = in.doubles();
    if (st.gamma.size() != ns || st.d_hist.size() != st.ar.size() || st.e_hist.size() != st.ma.size() ||
        st.ar.size() > kMaxArma || st.ma.size() > kMaxArma)
        bad();
    *this = std::move(m);
}

std::unique_ptr<ForecastModel> Bats::clone_model() const { return std::make_unique<Bats>(*this); }

void register_bats(Registry& r) {
    ModelKind k;
    k.name = "bats";
    k.keywords = {"training_sample_size", "box_cox_transform", "log_offset", "samples_per_season"};
    k.help = {
        "observations before the first fit (default: 24; below 1 also 24); the model fits again as the data "
        "grow",
        "None (default: with and without compared by AIC while the values are positive), True (positive "
        "values only) or False",
        "c when the values are ln(v + c) of a series v: structures whose forecasts of v run far beyond the "
        "values seen go after the others (default None)",
        "a season length the model weighs with those it finds in the data (default None: only those found; 1: "
        "none given): kept where it forecasts held-back recent data at least as well as the structures without "
        "it (and, when nothing forecasts them more than 5% better, chosen), and always kept with too few "
        "observations to hold back (fewer than about three seasons)"};
    k.create = [](const Params& p) -> std::unique_ptr<ForecastModel> {
        BatsConfig c;
        if (auto v = p.number("training_sample_size")) {
            if (!std::isfinite(*v))
                throw std::invalid_argument("keyword 'training_sample_size' must be a finite number");
            c.training_size = *v < 1.0 ? 0 : static_cast<std::int64_t>(std::min(*v, 1e15));
        }
        if (auto b = p.flag("box_cox_transform")) c.box_cox = *b ? 1 : 0;
        c.scale = value_scale(p);
        if (auto m = p.integer("samples_per_season")) {
            if (*m < 1)
                throw std::invalid_argument("bats: samples_per_season must be at least 1, got " + std::to_string(*m));
            c.season = *m == 1 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(*m, std::int64_t{1} << 40));
        }
        return std::make_unique<Bats>(c);
    };
    k.blank = []() -> std::unique_ptr<ForecastModel> { return std::make_unique<Bats>(); };
    r.add(std::move(k));
}

}  // namespace velmora::core::engine
