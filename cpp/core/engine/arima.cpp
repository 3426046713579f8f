#include "core/engine/arima.hpp"
#include "core/numeric/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/engine/holdout.hpp"
#include "core/engine/refits.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"
#include "core/numeric/dense.hpp"
#include "core/numeric/interrupt.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::core::engine {

namespace {

using numeric::kNaN;
constexpr int kMaxOrder = 12;  // state dimension stays small enough for the exact likelihood
constexpr int kMaxLagged = 5;  // lagged targets tried by the lagged-target regression
// Harmonics of a season tried, at most: all of them (m / 2) up to a season of 24 (a day
// of hours, whose shape can have a sharp peak); a longer season's first 12, as every
// harmonic is a regressor that each likelihood evaluation of the order search filters.
constexpr std::size_t kMaxHarmonics = 12;
// The judged forecasts' structure checkpoints (judged_structure_checkpoint): every one of
// the model's own up to 100 observations (a short series' few held-back values leave the
// choice between models to every structure the model would have had), then each at least
// 30% beyond the last.  An automatic model judges its ARIMA candidate from every
// observation of the last half of the series: with the model's own checkpoints, 10% apart,
// it searched the structure about seven times where the candidate fitted alone searches
// once.
constexpr std::size_t kJudgedGrowth = 30;
constexpr std::size_t kJudgedDenseUntil = 100;
// 1: no remembered structure; 2: structure searched at checkpoints 50% apart; 3: the
// spacing of those checkpoints in the bytes; 4: the log offset, and whether the structure
// is fitted on the caller's values; 5: whether the logarithms of positive values are
// weighed without a log offset.
constexpr std::uint32_t kArimaStateVersion = 6;
// Logarithms of positive values are weighed where the mean of the window's last fifth and
// that of its first fifth differ by this factor at least.
constexpr double kLevelFactor = 1.25;
// Steps ahead the held-back forecasts of a structure without a season are judged on.
constexpr std::size_t kPlainHorizon = 12;
// Parameters and structure are estimated on at most the last kFitWindow observations
// before a checkpoint, and the filter starts at that window: a refit costs the same
// however long the series, and the whole online run stays O(n) plus the refits.
constexpr std::size_t kFitWindow = 2000;
// Steps of a forecast path made in one pass (the memory a far forecast holds).
constexpr std::size_t kPathBlock = 4096;

// Terms that K harmonics of a season of m fit: a sine and a cosine each, but for half the
// season (an even m, K = m / 2) only the cosine, whose sine column is 0 at every step.
std::size_t fourier_terms(std::size_t m, int K) {
    const std::size_t k = static_cast<std::size_t>(K);
    return 2 * k - (k > 0 && 2 * k == m ? 1 : 0);
}

// A harmonic count that a season of m can have (none without a season).
bool harmonics_fit(int K, std::size_t m) {
    const std::size_t k = static_cast<std::size_t>(K);
    return K >= 0 && k <= kMaxHarmonics && (K == 0 || (m >= 2 && 2 * k <= m));
}

std::size_t fit_from(std::size_t c) { return c > kFitWindow ? c - kFitWindow : 0; }

// Coefficients of the d-th difference, newest value first (d <= 2).
const double* diff_coefficients(int d) {
    static const double c0[1] = {1.0};
    static const double c1[2] = {1.0, -1.0};
    static const double c2[3] = {1.0, -2.0, 1.0};
    return d == 0 ? c0 : (d == 1 ? c1 : c2);
}

const char* variant_name(ArimaVariant v) {
    switch (v) {
        case ArimaVariant::arima: return "arima";
        case ArimaVariant::arma: return "arma";
        case ArimaVariant::arimax: return "arimax";
        case ArimaVariant::rar: return "arimax_rar";
        case ArimaVariant::rsar: return "arimax_rsar";
        case ArimaVariant::palr: return "arimax_palr";
        case ArimaVariant::dmlr: return "arimax_dmlr";
    }
    return "arima";
}

}  // namespace

ArimaModel::ArimaModel(ArimaConfig cfg) : cfg_(cfg) { other_ = slot_fields(); }

const char* ArimaModel::kind() const { return variant_name(cfg_.variant); }

bool ArimaModel::exogenous() const { return cfg_.variant != ArimaVariant::arima && cfg_.variant != ArimaVariant::arma; }

bool ArimaModel::takes_exogenous() const { return exogenous(); }

std::size_t ArimaModel::min_training() const {
    if (cfg_.min_training > 0) return static_cast<std::size_t>(cfg_.min_training);
    const std::size_t k = width_known_ ? width_ : 0;
    if (exogenous()) return std::max<std::size_t>(10, 2 * k + 8);
    const int dd = cfg_.d < 0 ? 2 : cfg_.d;
    return static_cast<std::size_t>(std::max(12, 2 * (cfg_.bounds.p_max + cfg_.bounds.q_max + 1) + dd + 4));
}

std::uint64_t ArimaModel::observations_needed() const { return min_training(); }

std::string ArimaModel::start_up_setting() const {
    if (exogenous()) return "2 per exogenous column and 8 more, at least 10: no keyword changes it";
    if (cfg_.min_training > 0) return "min_training_data=" + std::to_string(cfg_.min_training) + " sets it";
    const int dd = cfg_.d < 0 ? 2 : cfg_.d;
    return "min_training_data sets it; by default 2 x (p_max + q_max + 1) + " + std::to_string(dd + 4) +
           ", at least 12: give min_training_data, or lower p_max and q_max";
}

bool ArimaModel::initialized() const { return !y_.empty() && y_.size() >= min_training(); }

std::size_t ArimaModel::checkpoint(std::size_t n) const { return latest_checkpoint(n, min_training()); }

std::size_t ArimaModel::search_checkpoint(std::size_t c) const {
    if (judging_)
        return judged_structure_checkpoint(c, min_training(), search_growth_, kJudgedGrowth, kJudgedDenseUntil);
    return structure_checkpoint(c, min_training(), search_growth_);
}

bool ArimaModel::choices_settled() const {
    return nonpositive_end_ == 0 || cfg_.variant != ArimaVariant::arima || cfg_.force_model ||
           cfg_.scale.logged() || !cfg_.positive_logs;
}

namespace {
template <class Live, class Kept, std::size_t... I>
void swap_each(Live& live, Kept& kept, std::index_sequence<I...>) {
    using std::swap;
    (swap(std::get<I>(live), std::get<I>(kept)), ...);
}
}  // namespace

void ArimaModel::swap_slots() const {
    auto live = slot_fields();
    swap_each(live, other_, std::make_index_sequence<std::tuple_size_v<Slot>>{});
}

void ArimaModel::enter_judging() const {
    swap_slots();
    judging_ = true;
}

void ArimaModel::leave_judging(bool failed) const {
    swap_slots();
    judging_ = false;
    // A fit cut short is not one to take over: the judged forecasts start afresh.
    if (failed) other_ = ArimaModel(cfg_).slot_fields();
}

void ArimaModel::absorb(double value) {
    y_.push_back(value);
    if (!(value > 0.0)) nonpositive_end_ = y_.size();
}

void ArimaModel::absorb_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width) {
    // The width is fixed by the first update; later rows must match it, and a model
    // trained with exogenous columns cannot take observations without them.
    const std::size_t w = rows ? width : 0;
    if (width_known_ && w != width_)
        throw std::invalid_argument(std::string(kind()) + ": exogenous rows have " + std::to_string(w) +
                                    " values, the model was updated with rows of " + std::to_string(width_));
    if (!width_known_) {
        width_ = w;
        width_known_ = true;
    }
    y_.insert(y_.end(), values, values + n);
    for (std::size_t i = 0; i < n; ++i)
        if (!(values[i] > 0.0)) nonpositive_end_ = y_.size() - n + i + 1;
    if (w > 0) x_.insert(x_.end(), rows, rows + n * w);
    // A batch is where the fit is wanted next, and the binding runs batches without the
    // GIL: bring the (deterministic, otherwise lazy) fit up to date here.
    refresh();
}

double ArimaModel::diff_y(std::size_t t) const {
    const double* c = diff_coefficients(d_);
    double s = 0.0;
    const double* y = values();
    for (int i = 0; i <= d_; ++i) s += c[i] * y[t - static_cast<std::size_t>(i)];
    return s;
}

std::size_t ArimaModel::columns() const {
    const std::size_t k = width_;
    return k + (lag_x_ ? k : 0) + static_cast<std::size_t>(lag_w_) + 2 * static_cast<std::size_t>(harmonics_) +
           (constant_ ? 1 : 0);
}

double ArimaModel::fourier(std::size_t t, int j) const {
    const double* c = diff_coefficients(d_);
    const double freq = 2.0 * 3.14159265358979323846 * static_cast<double>(j / 2 + 1) / static_cast<double>(season_);
    double s = 0.0;
    for (int i = 0; i <= d_; ++i) {
        // The angle of a whole number of periods is reduced first: large t stay exact.
        const std::size_t tt = (t - static_cast<std::size_t>(i)) % season_;
        const double angle = freq * static_cast<double>(tt);
        s += c[i] * ((j % 2 == 0) ? std::sin(angle) : std::cos(angle));
    }
    return s;
}

void ArimaModel::use_window(std::size_t c) const {
    const std::size_t k = width_;
    silent_.assign(k, 0);
    silent_for_ = c;
    if (!cfg_.silent_constant_columns || k == 0 || c == 0 || c > y_.size()) return;
    const std::size_t from = fit_from(c);
    for (std::size_t j = 0; j < k; ++j) {
        const double first = x_[from * k + j];
        bool same = true;
        for (std::size_t t = from + 1; same && t < c; ++t) same = x_[t * k + j] == first;
        silent_[j] = same ? 1 : 0;
    }
}

bool ArimaModel::silent(std::size_t j) const {
    if (!cfg_.silent_constant_columns) return false;
    if (silent_for_ == static_cast<std::size_t>(-1)) use_window(fit_count_);
    return j < silent_.size() && silent_[j] != 0;
}

void ArimaModel::design_row(std::size_t t, double* out) const {
    const std::size_t k = width_;
    const double* c = diff_coefficients(d_);
    auto xv = [&](std::size_t tt, std::size_t j) {
        if (silent(j)) return 0.0;
        if (!cfg_.difference_all_data) return x_[tt * k + j];
        double s = 0.0;
        for (int i = 0; i <= d_; ++i) s += c[i] * x_[(tt - static_cast<std::size_t>(i)) * k + j];
        return s;
    };
    std::size_t o = 0;
    for (std::size_t j = 0; j < k; ++j) out[o++] = xv(t, j);
    if (lag_x_)
        for (std::size_t j = 0; j < k; ++j) out[o++] = xv(t - 1, j);
    for (int i = 1; i <= lag_w_; ++i) out[o++] = diff_y(t - static_cast<std::size_t>(i));
    for (int j = 0; j < 2 * harmonics_; ++j) out[o++] = fourier(t, j);
    if (constant_) out[o++] = 1.0;
}

void ArimaModel::fit(std::size_t c, bool seasonal_only) const {
    fit_count_ = c;
    use_window(c);
    naive_ = true;
    beta_.clear();
    phi_.clear();
    theta_.clear();
    p_ = q_ = lag_w_ = harmonics_ = 0;
    season_ = 0;
    lag_x_ = constant_ = false;
    sigma2_ = 0.0;
    const std::size_t k = width_;
    const std::size_t from = fit_from(c), len = c - from;

    // Differencing order.
    int d = 0;
    if (cfg_.variant == ArimaVariant::arma) {
        d = 0;
    } else if (cfg_.d >= 0) {
        d = cfg_.d;
    } else if (cfg_.kpss_alpha <= 0.0) {
        d = 1;
    } else if (exogenous() && k > 0 && cfg_.difference_all_data) {
        // Errors of a regression in levels decide it: regress on the columns first.
        std::vector<double> Z(len * (k + 1), 1.0), beta;
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t t = 0; t < len; ++t) Z[j * len + t] = x_[(from + t) * k + j];
        numeric::least_squares(Z.data(), len, k + 1, y_.data() + from, beta);
        std::vector<double> e(len);
        for (std::size_t t = 0; t < len; ++t) {
            double s = y_[from + t];
            for (std::size_t j = 0; j <= k; ++j) s -= Z[j * len + t] * beta[j];
            e[t] = s;
        }
        d = kpss_differences(e.data(), len, 2, cfg_.kpss_alpha);
    } else {
        d = kpss_differences(values() + from, len, 2, cfg_.kpss_alpha);
    }
    while (d > 0 && len < static_cast<std::size_t>(d) + 3) --d;
    d_ = d;
    if (len < static_cast<std::size_t>(d) + 2) return;  // nothing to fit: the last value

    const ArimaVariant v = cfg_.variant;
    const ConstantMode cmode = d == 0 ? ConstantMode::always : (d == 1 ? ConstantMode::optional : ConstantMode::none);
    auto build = [&](std::size_t start, int lag_w, bool lag_x, bool constant, std::vector<double>& w,
                     std::vector<double>& Z) {
        lag_w_ = lag_w;
        lag_x_ = lag_x;
        constant_ = constant;
        build_design(c, start, w, Z);
    };
    std::vector<double> w, Z;
    RegArmaFit best;
    const std::size_t dd = from + static_cast<std::size_t>(d);
    if (v == ArimaVariant::palr || v == ArimaVariant::dmlr) {
        const bool constant = d <= 1;
        if (v == ArimaVariant::dmlr) {
            build(dd + 1, 1, k > 0, constant, w, Z);
            best = fit_regression_arma(w.data(), w.size(), Z.data(), columns(), 0, 0);
        } else {
            // Lag count by AICc on a common sample, then the chosen one on all it can use.
            int Lbest = 0;
            double abest = std::numeric_limits<double>::infinity();
            for (int L = 0; L <= kMaxLagged; ++L) {
                if (c < dd + static_cast<std::size_t>(kMaxLagged) + static_cast<std::size_t>(L) + k + 4) break;
                build(dd + kMaxLagged, L, false, constant, w, Z);
                RegArmaFit f = fit_regression_arma(w.data(), w.size(), Z.data(), columns(), 0, 0);
                if (f.ok && f.aicc < abest) {
                    abest = f.aicc;
                    Lbest = L;
                }
            }
            build(dd + static_cast<std::size_t>(Lbest), Lbest, false, constant, w, Z);
            best = fit_regression_arma(w.data(), w.size(), Z.data(), columns(), 0, 0);
        }
    } else {
        OrderBounds b = cfg_.bounds;
        if (v == ArimaVariant::rar) b.q_min = b.q_max = 0;
        if (v == ArimaVariant::arima && !cfg_.force_model) choose_season(c, dd, w, Z);
        if (seasonal_only && season_ == 0) return;
        // The search appends the constant column itself: design without it first.
        build(dd, 0, false, false, w, Z);
        const std::size_t m = w.size();
        if (v == ArimaVariant::rsar) {
            std::vector<double> Zc(Z);
            const bool constant = d <= 1;
            if (constant) Zc.resize(m * (columns() + 1), 1.0);
            std::vector<double> beta;
            numeric::least_squares(Zc.data(), m, Zc.size() / std::max<std::size_t>(m, 1), w.data(), beta);
            std::vector<double> e(w);
            const std::size_t kc = beta.size();
            for (std::size_t t = 0; t < m; ++t)
                for (std::size_t j = 0; j < kc; ++j) e[t] -= Zc[j * m + t] * beta[j];
            OrderChoice oc = search_orders(e.data(), m, nullptr, 0, b, ConstantMode::none);
            best = oc.fit;
            best.beta = beta;
            constant_ = constant;
        } else if (cfg_.force_model) {
            const bool constant = d == 0;
            std::vector<double> Zc(Z);
            if (constant) Zc.resize(m * (columns() + 1), 1.0);
            best = fit_regression_arma(w.data(), m, Zc.data(), columns() + (constant ? 1 : 0), b.p_max, b.q_max);
            constant_ = constant;
        } else {
            OrderChoice oc = search_orders(w.data(), m, Z.data(), columns(), b, cmode);
            best = oc.fit;
            constant_ = oc.constant;
        }
    }
    if (!best.ok) {
        constant_ = false;
        lag_w_ = harmonics_ = 0;
        season_ = 0;
        lag_x_ = false;
        return;
    }
    p_ = best.p;
    q_ = best.q;
    phi_ = best.phi;
    theta_ = best.theta;
    beta_ = best.beta;
    sigma2_ = best.sigma2;
    if (beta_.size() != columns()) beta_.resize(columns(), 0.0);
    naive_ = false;
}

void ArimaModel::remember_structure(std::size_t at) const {
    structure_.at = at;
    structure_.usable = !naive_;
    structure_.d = d_;
    structure_.p = p_;
    structure_.q = q_;
    structure_.lag_w = lag_w_;
    structure_.lag_x = lag_x_;
    structure_.constant = constant_;
    structure_.season = season_;
    structure_.harmonics = harmonics_;
    structure_.raw = raw_;
}

bool ArimaModel::fit_structure(std::size_t c) const {
    const Structure& st = structure_;
    d_ = st.d;
    p_ = st.p;
    q_ = st.q;
    lag_w_ = st.lag_w;
    lag_x_ = st.lag_x;
    constant_ = st.constant;
    season_ = st.season;
    harmonics_ = st.harmonics;
    raw_ = st.raw;
    use_window(c);
    const std::size_t start = fit_from(c) + static_cast<std::size_t>(d_) +
                              std::max<std::size_t>(static_cast<std::size_t>(lag_w_), lag_x_ ? 1 : 0);
    std::vector<double> w, Z;
    build_design(c, start, w, Z);
    const std::size_t m = w.size(), cols = columns();
    RegArmaFit f;
    if (cfg_.variant == ArimaVariant::rsar) {
        std::vector<double> beta;
        numeric::least_squares(Z.data(), m, cols, w.data(), beta);
        std::vector<double> e(w);
        for (std::size_t t = 0; t < m; ++t)
            for (std::size_t j = 0; j < cols; ++j) e[t] -= Z[j * m + t] * beta[j];
        f = fit_regression_arma(e.data(), m, nullptr, 0, p_, q_);
        f.beta = beta;
    } else {
        f = fit_regression_arma(w.data(), m, Z.data(), cols, p_, q_);
    }
    if (!f.ok || f.beta.size() != cols) return false;
    fit_count_ = c;
    naive_ = false;
    phi_ = f.phi;
    theta_ = f.theta;
    beta_ = f.beta;
    sigma2_ = f.sigma2;
    return true;
}

void ArimaModel::choose_season(std::size_t c, std::size_t start, std::vector<double>& w, std::vector<double>& Z) const {
    std::size_t m = 0;
    if (cfg_.season_length >= 2) {
        m = static_cast<std::size_t>(cfg_.season_length);
    } else {
        const std::size_t from = fit_from(c), len = c - from;
        if (cfg_.season_length < 0 && len >= 24) {
            auto found = find_seasons(values() + from, len, 1, 0.0, len / 3);
            if (!found.empty()) m = found[0];
        }
    }
    if (m < 2 || 3 * m > c - fit_from(c)) return;
    // Harmonics by BIC of an ARMA(1, 1) with each count (none included): the season was
    // picked as the strongest of many lags, so the stricter penalty keeps chance peaks out.
    season_ = m;
    const int kmax = static_cast<int>(std::min<std::size_t>(kMaxHarmonics, m / 2));
    int best_k = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int K = 0; K <= kmax; ++K) {
        harmonics_ = K;
        build_design(c, start, w, Z);
        const std::size_t n = w.size();
        const std::size_t terms = fourier_terms(m, K);
        if (n < terms + 8) break;
        const bool constant = d_ == 0;
        std::vector<double> Zc(Z), ols;
        if (constant) Zc.resize(n * (columns() + 1), 1.0);
        const std::size_t kc = columns() + (constant ? 1 : 0);
        // Coefficients held at least squares: one filtered column per evaluation.
        numeric::least_squares(Zc.data(), n, kc, w.data(), ols);
        RegArmaFit f = fit_regression_arma(w.data(), n, Zc.data(), kc, 1, 1, ols.data(), n > 500);
        const double bic = -2.0 * f.loglik + static_cast<double>(terms) * std::log(static_cast<double>(n));
        if (f.ok && bic < best) {
            best = bic;
            best_k = K;
        }
    }
    harmonics_ = best_k;
    if (best_k == 0) season_ = 0;
}

void ArimaModel::build_design(std::size_t c, std::size_t start, std::vector<double>& w, std::vector<double>& Z) const {
    const std::size_t m = c > start ? c - start : 0, cols = columns();
    w.assign(m, 0.0);
    Z.assign(m * cols, 0.0);
    std::vector<double> row(cols);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t t = start + i;
        w[i] = diff_y(t);
        design_row(t, row.data());
        for (std::size_t j = 0; j < cols; ++j) Z[j * m + i] = row[j];
    }
}

bool ArimaModel::logs_weighed(std::size_t s) const {
    if (!(cfg_.variant == ArimaVariant::arima && !cfg_.force_model && !cfg_.scale.logged() && cfg_.positive_logs &&
          nonpositive_end_ <= fit_from(s)))
        return false;
    // About a steady level a season of the values and one of their logarithms have the
    // same form: only a level that moves by a factor over the window makes them differ.
    const std::size_t from = fit_from(s), k = std::max<std::size_t>((s - from) / 5, 1);
    double first = 0.0, last = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        first += y_[from + i];
        last += y_[s - 1 - i];
    }
    return std::max(first / last, last / first) >= kLevelFactor;
}

bool ArimaModel::judges_scale(std::size_t s) const {
    return (cfg_.variant == ArimaVariant::arima && cfg_.scale.logged() && !cfg_.force_model) || logs_weighed(s);
}

const double* ArimaModel::values() const {
    if (!raw_) return y_.data();
    const bool logged = cfg_.scale.logged();
    for (std::size_t t = caller_.size(); t < y_.size(); ++t)
        caller_.push_back(logged ? cfg_.scale.original(y_[t])
                                 : std::log(std::max(y_[t], std::numeric_limits<double>::min())));
    return caller_.data();
}

ValueScale ArimaModel::fit_scale() const {
    if (cfg_.scale.logged()) return raw_ ? ValueScale{} : cfg_.scale;
    return raw_ ? ValueScale{0.0} : ValueScale{};
}

double ArimaModel::given_scale(double f) const {
    if (!raw_) return f;
    // A forecast of the logarithms: its value (beyond the largest double, not finite).
    if (!cfg_.scale.logged()) return std::exp(f);
    // A forecast at or below -c has no logarithm: the least value that has one.
    return std::log(std::max(f + cfg_.scale.log_offset, std::numeric_limits<double>::min()));
}

bool ArimaModel::choose_structure(std::size_t s) const {
    if (!judges_scale(s)) {
        raw_ = false;
        fit(s);
        remember_structure(s);
        return true;
    }
    // Values given as ln(v + c): ARMA errors and Fourier terms fitted to logarithms turn a
    // small miss at a quiet hour into a factor at a busy one, and a daily shape that adds
    // to v is not one that multiplies it.  The structure is searched on both scales, and
    // each fit forecasts v 1 to a season ahead from every origin among the window's last
    // values (a season at least, a fifth of the window) and from its end: of the fits whose
    // forecasts from the end leave the band of the values seen least, the one on the values
    // given unless v's held-back forecasts err less by more than kNearTie.
    // Positive values without a log offset are weighed the same way against their
    // logarithms where either fit carries a season: Fourier terms of fixed size cannot
    // follow a yearly swing that grows with the level, Fourier terms of the logarithms do;
    // and a fit on the values given whose forecasts fall below zero by more than the least
    // value seen lies above it runs away.
    const std::size_t from = fit_from(s), n = s - from;
    Structure found[2];
    Fitted fits[2];
    // Logarithms are weighed for the form of a season: where neither fit carries one (a
    // trend, a level with ARMA errors) the fit of the values stays, and the logarithms'
    // orders are not searched once their design shows no season.
    for (int r = 0; r < 2; ++r) {
        raw_ = r == 1;
        const bool values_plain = r == 1 && !cfg_.scale.logged() && found[0].usable && found[0].season == 0;
        fit(s, values_plain);
        remember_structure(s);
        found[r] = structure_;
        fits[r] = fit_fields();
        if (values_plain && found[1].season == 0) {
            structure_ = found[0];
            fit_fields() = fits[0];
            return true;
        }
    }
    const std::size_t horizon = std::max<std::size_t>({found[0].season, found[1].season, kPlainHorizon});
    const HoldOut hold = HoldOut::of(n, horizon, 3 * horizon);
    const ForecastBand band = ForecastBand::of(y_.data() + from, n, cfg_.scale);
    const bool positive = logs_weighed(s);
    std::vector<double> errors(2, std::numeric_limits<double>::infinity()), away(errors), path(horizon);
    for (std::size_t r = 0; r < 2; ++r) {
        fit_fields() = fits[r];
        start_filter();
        if (naive_) continue;
        const ValueScale judged = fit_scale();
        const std::size_t first = hold.usable ? s - hold.held : s;
        while (filtered_ < first) filter_one(filtered_++);
        if (hold.usable) {
            std::size_t origin = first;
            auto forecast = [&](std::size_t k, double* out) { path_to(k, nullptr, out, origin); };
            auto take = [&](std::size_t t) {
                filter_one(filtered_++);
                origin = t + 1;
                return true;
            };
            errors[r] = held_back_error(values(), first, s, horizon, judged, forecast, take);
        }
        path_to(horizon, nullptr, path.data(), s);
        double worst = 0.0;
        for (std::size_t h = 1; h <= horizon; ++h) {
            const double v = judged.original(path[h - 1]);
            worst = std::max(worst, band.excess(v, h));
            if (positive && v < -band.lo) worst = std::max(worst, (-band.lo - v) / std::max(band.width, band.lo));
        }
        away[r] = worst;
    }
    const std::vector<bool> eligible = least_away(away);
    const std::optional<std::size_t> chosen = choose_held_out(
        errors, eligible, [&](std::size_t i) { return found[i].usable; },
        [](std::size_t i, std::size_t j) { return i < j; });
    std::size_t pick = 0;
    if (chosen && *chosen < 2)
        pick = *chosen;
    else if (!found[0].usable || (found[1].usable && eligible[1] && !eligible[0]))
        pick = 1;
    structure_ = found[pick];
    fit_fields() = fits[pick];
    return true;
}

void ArimaModel::start_filter() const {
    errors_.clear();
    last_error_ = 0.0;
    if (naive_) {
        filtered_ = y_.size();
        return;
    }
    if (!filter_.start(phi_, theta_)) {
        naive_ = true;
        filtered_ = y_.size();
        return;
    }
    filtered_ = fit_from(fit_count_) + static_cast<std::size_t>(d_) +
                std::max<std::size_t>(static_cast<std::size_t>(lag_w_), lag_x_ ? 1 : 0);
}

void ArimaModel::filter_one(std::size_t t) const {
    const std::size_t cols = columns();
    double row[4 * kMaxOrder + 64];
    std::vector<double> big;
    double* r = row;
    if (cols > sizeof(row) / sizeof(row[0])) {
        big.resize(cols);
        r = big.data();
    }
    design_row(t, r);
    double u = diff_y(t);
    for (std::size_t j = 0; j < cols; ++j) u -= r[j] * beta_[j];
    double v = 0.0, F = 1.0;
    filter_.step(u, v, F);
    last_error_ = v;
    if (cfg_.full_error_history || cfg_.error_horizon > 0) {
        errors_.push_back(v);
        const std::size_t keep =
            cfg_.full_error_history ? errors_.size() : static_cast<std::size_t>(cfg_.error_horizon);
        if (errors_.size() > keep)
            errors_.erase(errors_.begin(), errors_.begin() + static_cast<long>(errors_.size() - keep));
    }
}

void ArimaModel::refresh() const {
    const std::size_t c = checkpoint(y_.size());
    if (c == 0) return;
    // A value <= 0 since the window of a fit on logarithms: the structure is chosen again,
    // on the values alone.
    if (raw_ && !cfg_.scale.logged() && nonpositive_end_ > fit_from(fit_count_)) {
        structure_ = Structure{};
        fit_count_ = 0;
        raw_ = false;
    }
    if (c != fit_count_) {
        // Between two structure checkpoints only the parameters are estimated again, with
        // the structure chosen at the latest one (itself a function of the data only).
        // The exogenous kinds, trained in one batch and then asked for forecasts, search
        // at every checkpoint: their structure then comes from (nearly) all the data.
        // A structure judged on both scales is chosen first and then fitted, also at c.
        const std::size_t s = exogenous() ? c : search_checkpoint(c);
        // The other fit state (the judged forecasts' or the model's own) may hold this very
        // fit, or the structure chosen at s, from the same observations.
        const Structure& other_structure = std::get<19>(other_);
        const bool settled = choices_settled();
        if (settled && std::get<0>(other_) == c && other_structure.at == s) {
            slot_fields() = other_;
        } else {
            if (settled && s != c && structure_.at != s && other_structure.at == s) structure_ = other_structure;
            bool refitted = false;
            if (s != c || judges_scale(s)) {
                const bool chosen_now = structure_.at != s && choose_structure(s);
                refitted = (s == c && chosen_now && !naive_) || (structure_.usable && fit_structure(c));
            }
            if (!refitted) {
                // The scale of the structure in force at s: the values given where it is
                // chosen here on them alone.  Never the scale the last fit happened to leave,
                // which depends on which checkpoints were met on the way (forecasts asked
                // between updates, or none).
                raw_ = (s != c || judges_scale(s)) && structure_.raw;
                fit(c);
                if (s == c) remember_structure(c);
            }
            start_filter();
        }
        // The columns a fit reads as 0 are those of its own window (a fit state taken over
        // from the other slot, or a structure fit that failed, left another's).
        if (silent_for_ != fit_count_) use_window(fit_count_);
    }
    // A model without a fit (the last value) has no filter to step.
    if (naive_) filtered_ = y_.size();
    while (filtered_ < y_.size()) {
        numeric::check_interrupt();
        filter_one(filtered_++);
    }
}

double ArimaModel::path_to(std::size_t h, const double* row, double* levels, std::size_t end) const {
    const std::size_t n = end == npos ? y_.size() : end, k = width_;
    auto xat = [&](std::size_t t, std::size_t j) -> double {
        if (silent(j)) return 0.0;
        if (t < n) return x_[t * k + j];
        // Between the last known row and the given one: a straight line.
        const double last = x_[(n - 1) * k + j];
        const double frac = static_cast<double>(t - (n - 1)) / static_cast<double>(h);
        return last + frac * (row[j] - last);
    };
    const double* c = diff_coefficients(d_);
    auto xv = [&](std::size_t t, std::size_t j) {
        if (!cfg_.difference_all_data) return xat(t, j);
        double s = 0.0;
        for (int i = 0; i <= d_; ++i) s += c[i] * xat(t - static_cast<std::size_t>(i), j);
        return s;
    };
    // Steps go in blocks, so that a far forecast holds one block, not every step.  wf:
    // the error process's forecasts of a block, to which the regression part is added;
    // the last lag_w_ of them (needed by the lagged-target columns) stay in `lagged`.
    const std::size_t lags = static_cast<std::size_t>(lag_w_);
    std::vector<double> wf(std::min(h, kPathBlock)), lagged(lags, 0.0);
    std::vector<double> ahead = filter_.a;
    auto wat = [&](std::size_t t) { return t < n ? diff_y(t) : lagged[(t - (n - 1)) % lags]; };
    // Undo the differencing: level m of the last observation, then add up.
    double L[3] = {0.0, 0.0, 0.0};
    for (int m = 0; m < d_; ++m) {
        const double* cm = diff_coefficients(m);
        double s = 0.0;
        for (int i = 0; i <= m; ++i) s += cm[i] * values()[n - 1 - static_cast<std::size_t>(i)];
        L[m] = s;
    }
    double level = 0.0;
    for (std::size_t first = 1; first <= h; first += wf.size()) {
        numeric::check_interrupt();
        const std::size_t count = std::min(wf.size(), h - first + 1);
        filter_.forecasts(ahead, count, wf.data());
        for (std::size_t b = 0; b < count; ++b) {
            const std::size_t j = first + b, t = n - 1 + j;
            double s = 0.0;
            std::size_t o = 0;
            for (std::size_t m = 0; m < k; ++m) s += beta_[o++] * xv(t, m);
            if (lag_x_)
                for (std::size_t m = 0; m < k; ++m) s += beta_[o++] * xv(t - 1, m);
            for (int i = 1; i <= lag_w_; ++i) s += beta_[o++] * wat(t - static_cast<std::size_t>(i));
            for (int i = 0; i < 2 * harmonics_; ++i) s += beta_[o++] * fourier(t, i);
            if (constant_) s += beta_[o++];
            const double w = wf[b] + s;
            if (lags > 0) lagged[j % lags] = w;
            double up = w;
            for (int m = d_ - 1; m >= 0; --m) {
                L[m] += up;
                up = L[m];
            }
            level = d_ == 0 ? w : L[0];
            if (levels) levels[j - 1] = level;
        }
    }
    return level;
}

std::size_t ArimaModel::pending_work() const {
    const std::size_t n = y_.size(), c = checkpoint(n);
    return lazy_fit_work(n, c, fit_count_, filtered_, c - fit_from(c));
}

double ArimaModel::forecast_steps(std::size_t h) const {
    refresh();
    const double last = times().last_value;
    if (naive_) return last;
    if (h == 0) return given_scale(values()[y_.size() - 1] - last_error_);
    return given_scale(path_to(h, nullptr));
}

void ArimaModel::forecast_steps_path(std::size_t h, double* out) const {
    refresh();
    if (naive_ || width_ > 0) {
        ForecastModel::forecast_steps_path(h, out);
        return;
    }
    path_to(h, nullptr, out);
    if (raw_)
        for (std::size_t i = 0; i < h; ++i) out[i] = given_scale(out[i]);
}

double ArimaModel::forecast_exogenous(std::size_t h, const double* row, std::size_t width) const {
    const std::size_t have = row ? width : 0;
    if (have != width_)
        throw std::invalid_argument(std::string(kind()) + ": the exogenous row has " + std::to_string(have) +
                                    " values, the model was updated with rows of " + std::to_string(width_));
    refresh();
    if (naive_) return times().last_value;
    return path_to(h, row);
}

void ArimaModel::reset_state() {
    // Everything but the settings goes back to what a new model holds, the fitted orders,
    // season, coefficients and filter included: a field listed here one by one is a field
    // that can be forgotten, and bytes written with a stale one do not load.  The search
    // rule a model restored from old bytes goes on with is a setting.  (The time track
    // is cleared by reset() after this.)
    ArimaModel fresh(cfg_);
    fresh.search_growth_ = search_growth_;
    *this = std::move(fresh);
}

ArimaModel::Summary ArimaModel::summary() const {
    refresh();
    Summary s;
    s.p = p_;
    s.d = d_;
    s.q = q_;
    s.constant = constant_;
    s.phi = phi_;
    s.theta = theta_;
    s.beta = beta_;
    s.sigma2 = sigma2_;
    s.fitted_on = fit_count_;
    return s;
}

std::string ArimaModel::describe() const {
    refresh();  // an initialised model shows its fit
    std::string s = kind();
    if (fit_count_ == 0) return s + " (not initialized)";
    if (naive_) return s + " (last value)";
    char buf[160];
    double rms = 0.0;
    for (double e : errors_) rms += e * e;
    rms = errors_.empty() ? 0.0 : std::sqrt(rms / static_cast<double>(errors_.size()));
    std::snprintf(
        buf, sizeof buf,
        "(%d,%d,%d)%s%s, %d lagged targets, %d harmonics of season %zu, fitted on %zu, recent one-step rms ", p_,
        d_, q_, constant_ ? " with constant" : "", lag_x_ ? ", lagged exogenous" : "", lag_w_, harmonics_, season_,
        fit_count_);
    s += buf + numeric::general_text(rms, 6);
    if (raw_ && !cfg_.scale.logged()) s += ", fitted on ln(y)";
    if (cfg_.scale.logged()) {
        const std::string offset = numeric::general_text(cfg_.scale.log_offset, 4);
        s += raw_ ? ", fitted on v = e^x - " + offset : ", fitted on x = ln(v + " + offset + ")";
    }
    return s;
}

void ArimaModel::save_state(ByteWriter& out) const {
    refresh();  // the copy then forecasts without refitting
    out.u32(kArimaStateVersion);
    out.u8(static_cast<std::uint8_t>(cfg_.variant));
    out.i64(cfg_.bounds.p_min);
    out.i64(cfg_.bounds.p_max);
    out.i64(cfg_.bounds.q_min);
    out.i64(cfg_.bounds.q_max);
    out.i64(cfg_.d);
    out.f64(cfg_.kpss_alpha);
    out.boolean(cfg_.difference_all_data);
    out.i64(cfg_.min_training);
    out.boolean(cfg_.force_model);
    out.i64(cfg_.error_horizon);
    out.boolean(cfg_.full_error_history);
    out.i64(cfg_.season_length);
    out.doubles(y_);
    out.doubles(x_);
    out.u64(width_);
    out.boolean(width_known_);
    out.u64(fit_count_);
    out.boolean(naive_);
    out.i64(d_);
    out.i64(p_);
    out.i64(q_);
    out.i64(lag_w_);
    out.boolean(lag_x_);
    out.boolean(constant_);
    out.u64(season_);
    out.i64(harmonics_);
    out.doubles(beta_);
    out.doubles(phi_);
    out.doubles(theta_);
    out.f64(sigma2_);
    out.doubles(filter_.a);
    out.doubles(filter_.P);
    out.boolean(filter_.steady);
    out.u64(filtered_);
    out.f64(last_error_);
    out.doubles(errors_);
    out.u64(structure_.at);
    out.boolean(structure_.usable);
    for (int v : {structure_.d, structure_.p, structure_.q, structure_.lag_w, structure_.harmonics}) out.i64(v);
    out.boolean(structure_.lag_x);
    out.boolean(structure_.constant);
    out.u64(structure_.season);
    out.u64(search_growth_);
    out.f64(cfg_.scale.log_offset);
    out.boolean(structure_.raw);
    out.boolean(raw_);
    out.boolean(cfg_.positive_logs);
    out.boolean(cfg_.silent_constant_columns);
}

void ArimaModel::load_state(ByteReader& in) {
    auto bad = [] { corrupt_bytes("inconsistent ARIMA state"); };
    // Version 1 had no remembered structure: its models choose one at the next refit.
    // Versions 1 and 2 searched the structure at checkpoints 50% apart, and go on so.
    const std::uint32_t version = in.u32();
    if (version < 1 || version > kArimaStateVersion)
        throw std::invalid_argument("engine model bytes: unknown ARIMA state version");
    const std::uint8_t v = in.u8();
    if (v > static_cast<std::uint8_t>(ArimaVariant::dmlr)) bad();
    // Every field is held to what the factories make and the fits leave: a value that
    // would overflow an order, a difference or a count reads as corrupt bytes.
    auto order = [&in] { return static_cast<int>(in.i64_in(0, kMaxOrder)); };
    constexpr std::int64_t kMaxCount = 1'000'000'000'000'000;  // the factories' largest count
    ArimaConfig cfg;
    cfg.variant = static_cast<ArimaVariant>(v);
    cfg.bounds.p_min = order();
    cfg.bounds.p_max = order();
    cfg.bounds.q_min = order();
    cfg.bounds.q_max = order();
    cfg.d = static_cast<int>(in.i64_in(-1, 2));
    cfg.kpss_alpha = in.f64_in(-std::numeric_limits<double>::max(), 1.0);
    cfg.difference_all_data = in.boolean();
    cfg.min_training = in.i64_in(-1, kMaxCount);
    cfg.force_model = in.boolean();
    cfg.error_horizon = in.i64_in(-1, kMaxCount);
    cfg.full_error_history = in.boolean();
    cfg.season_length = in.i64_in(-1, std::numeric_limits<std::int64_t>::max());
    if (cfg.bounds.p_min > cfg.bounds.p_max || cfg.bounds.q_min > cfg.bounds.q_max || !(cfg.kpss_alpha < 1.0)) bad();
    // Bytes before version 5 come from models that never weighed logarithms.
    cfg.positive_logs = false;
    // Bytes before version 6 come from models that gave constant columns a coefficient.
    cfg.silent_constant_columns = false;
    ArimaModel m(cfg);
    m.search_growth_ = 50;
    // Observations and exogenous rows are finite (updates refuse any other).
    m.y_ = in.finite_doubles();
    m.x_ = in.finite_doubles();
    m.width_ = in.u64();
    m.width_known_ = in.boolean();
    m.fit_count_ = in.u64();
    m.naive_ = in.boolean();
    m.d_ = static_cast<int>(in.i64_in(0, 2));
    m.p_ = order();
    m.q_ = order();
    m.lag_w_ = static_cast<int>(in.i64_in(0, kMaxLagged));
    m.lag_x_ = in.boolean();
    m.constant_ = in.boolean();
    m.season_ = in.u64();
    m.harmonics_ = static_cast<int>(in.i64_in(0, static_cast<std::int64_t>(kMaxHarmonics)));
    // What the fit and the filter made of the data (not finite only where they overflowed;
    // the filter's start below holds the coefficients to a stationary model).
    m.beta_ = in.doubles();
    m.phi_ = in.doubles();
    m.theta_ = in.doubles();
    m.sigma2_ = in.f64();
    std::vector<double> a = in.doubles(), P = in.doubles();
    const bool steady = in.boolean();
    m.filtered_ = in.u64();
    m.last_error_ = in.f64();
    m.errors_ = in.doubles();
    if (version >= 2) {
        Structure& st = m.structure_;
        st.at = in.u64();
        st.usable = in.boolean();
        st.d = static_cast<int>(in.i64_in(0, 2));
        st.p = order();
        st.q = order();
        st.lag_w = static_cast<int>(in.i64_in(0, kMaxLagged));
        st.harmonics = static_cast<int>(in.i64_in(0, static_cast<std::int64_t>(kMaxHarmonics)));
        st.lag_x = in.boolean();
        st.constant = in.boolean();
        st.season = in.u64();
        if (st.at > m.y_.size() || !harmonics_fit(st.harmonics, st.season)) bad();
    }
    if (version >= 3) m.search_growth_ = in.u64_in(0, 1000);
    if (version >= 4) {
        // NaN: the values as given; else the offset c of values that are ln(v + c).
        m.cfg_.scale.log_offset = in.f64();
        m.structure_.raw = in.boolean();
        m.raw_ = in.boolean();
        if (version >= 5) m.cfg_.positive_logs = in.boolean();
        if (version >= 6) m.cfg_.silent_constant_columns = in.boolean();
        if (std::isinf(m.cfg_.scale.log_offset) ||
            ((m.raw_ || m.structure_.raw) &&
             !((m.cfg_.scale.logged() || m.cfg_.positive_logs) && m.cfg_.variant == ArimaVariant::arima)))
            bad();
    }
    for (std::size_t t = 0; t < m.y_.size(); ++t)
        if (!(m.y_[t] > 0.0)) m.nonpositive_end_ = t + 1;
    const std::size_t n = m.y_.size();
    // The exogenous width is that of the rows kept with the observations, known from the
    // first update on; the other kinds take no rows.
    const bool rows_sound =
        m.exogenous() ? m.width_known_ == (n > 0) &&
                            (m.width_ == 0 ? m.x_.empty() : m.x_.size() % m.width_ == 0 && m.x_.size() / m.width_ == n)
                      : m.width_ == 0 && !m.width_known_ && m.x_.empty();
    if (!rows_sound || !harmonics_fit(m.harmonics_, m.season_) || m.fit_count_ > n || m.filtered_ > n ||
        (m.fit_count_ > 0 && m.fit_count_ < m.min_training()) || m.season_ > n || m.structure_.season > n)
        bad();
    if (!m.naive_) {
        // The filter starts where the fit's differences and lags have their data.
        const std::size_t first = fit_from(m.fit_count_) + static_cast<std::size_t>(m.d_) +
                                  std::max<std::size_t>(static_cast<std::size_t>(m.lag_w_), m.lag_x_ ? 1 : 0);
        if (m.fit_count_ == 0 || m.filtered_ < first || static_cast<int>(m.phi_.size()) != m.p_ ||
            static_cast<int>(m.theta_.size()) != m.q_ || m.beta_.size() != m.columns() ||
            !m.filter_.start(m.phi_, m.theta_) || a.size() != static_cast<std::size_t>(m.filter_.r) ||
            P.size() != a.size() * a.size())
            bad();
        m.filter_.a = std::move(a);
        m.filter_.P = std::move(P);
        m.filter_.steady = steady;
    }
    *this = std::move(m);
}

std::unique_ptr<ForecastModel> ArimaModel::clone_model() const { return std::make_unique<ArimaModel>(*this); }

// ------------------------------------------------------------------ factories

namespace {

const ParamValue* find_param(const Params& p, const std::string& key) {
    const ParamValue* found = nullptr;
    for (const auto& item : p.items())
        if (item.first == key) found = &item.second;
    return found;
}

int order_param(const Params& p, const std::string& key, int dflt) {
    auto v = p.integer(key);
    if (!v) return dflt;
    if (*v < 0 || *v > kMaxOrder)
        throw std::invalid_argument("keyword '" + key + "' must be an order from 0 to " + std::to_string(kMaxOrder) +
                                    ", got " + std::to_string(*v));
    return static_cast<int>(*v);
}

OrderBounds bounds_param(const Params& p, int pmax, int qmax) {
    OrderBounds b;
    b.p_min = order_param(p, "p_min", 0);
    b.p_max = order_param(p, "p_max", std::max(pmax, b.p_min));
    b.q_min = order_param(p, "q_min", 0);
    b.q_max = order_param(p, "q_max", std::max(qmax, b.q_min));
    if (b.p_min > b.p_max)
        throw std::invalid_argument("p_min (" + std::to_string(b.p_min) + ") exceeds p_max (" +
                                    std::to_string(b.p_max) + ")");
    if (b.q_min > b.q_max)
        throw std::invalid_argument("q_min (" + std::to_string(b.q_min) + ") exceeds q_max (" +
                                    std::to_string(b.q_max) + ")");
    return b;
}

// A count, or a value below 1 (a share the caller could not scale): the engine chooses.
std::int64_t count_param(const Params& p, const std::string& key, std::int64_t dflt) {
    auto v = p.number(key);
    if (!v) return dflt;
    if (!std::isfinite(*v)) throw std::invalid_argument("keyword '" + key + "' must be a finite number");
    if (*v < 1.0) return -1;
    return static_cast<std::int64_t>(std::floor(std::min(*v, 1e15)));
}

ArimaConfig arima_config(const Params& p, ArimaVariant v) {
    ArimaConfig c;
    c.variant = v;
    c.bounds = bounds_param(p, 5, 5);
    c.min_training = count_param(p, "min_training_data", -1);
    if (v == ArimaVariant::arima) {
        auto d = p.integer("d");
        if (d && (*d < -1 || *d > 2))
            throw std::invalid_argument("keyword 'd' must be -1 (chosen from the data), 0, 1 or 2, got " +
                                        std::to_string(*d));
        c.d = d ? static_cast<int>(*d) : -1;
        c.force_model = p.flag("force_model").value_or(false);
        const std::int64_t h = count_param(p, "error_horizon_length", 2);
        c.error_horizon = h < 1 ? 2 : h;
        c.full_error_history = p.flag("use_full_error_history").value_or(false);
        const auto season = p.integer("season_length");
        if (season && *season < -1)
            throw std::invalid_argument(
                "keyword 'season_length' must be -1 (found in the data), 0 (none) or a length >= 2");
        c.season_length = season ? *season : -1;
        c.scale = value_scale(p);
    } else {
        c.d = 0;
    }
    return c;
}

ArimaConfig arimax_config(const Params& p, ArimaVariant v) {
    ArimaConfig c;
    c.variant = v;
    c.bounds = OrderBounds{0, 2, 0, 2};
    if (v == ArimaVariant::rar) c.bounds = OrderBounds{0, 5, 0, 0};
    c.difference_all_data = p.flag("difference_all_data").value_or(true);
    const bool disabled = p.flag("disable_difference").value_or(false);
    c.d = disabled ? 0 : -1;
    c.kpss_alpha = 0.05;
    if (const ParamValue* e = find_param(p, "diff_eta")) {
        if (e->kind == ParamValue::Kind::Bool || e->kind == ParamValue::Kind::Int) {
            if (!p.flag("diff_eta").value_or(true)) c.kpss_alpha = -1.0;
        } else if (e->kind == ParamValue::Kind::Float) {
            if (!(e->number > 0.0 && e->number < 1.0))
                throw std::invalid_argument(
                    "keyword 'diff_eta' must be a truth value or a significance level in (0, 1)");
            c.kpss_alpha = e->number;
        } else if (e->kind != ParamValue::Kind::None) {
            throw std::invalid_argument("keyword 'diff_eta' must be a truth value or a significance level in (0, 1)");
        }
    }
    return c;
}

// Help lines of the keywords of the ARIMA kinds.
std::string keyword_help(const std::string& key) {
    if (key == "min_training_data")
        return "observations before the first fit (default -1: from the order bounds, at least 12)";
    if (key == "p_min" || key == "q_min") return "smallest order searched, 0 to 12 (default 0)";
    if (key == "p_max" || key == "q_max") return "largest order searched, 0 to 12 (default 5)";
    if (key == "d") return "differences: -1 (default: by the KPSS statistic at 5%), 0, 1 or 2";
    if (key == "force_model") return "fit (p_max, d, q_max) without a search (default False)";
    if (key == "error_horizon_length") return "recent one-step errors shown in the repr (default 2)";
    if (key == "use_full_error_history") return "keep every one-step error for the repr (default False)";
    if (key == "season_length") return "-1 (default: found in the data), 0 (none) or a length >= 2";
    if (key == "log_offset")
        return "None (default) or c: the values are ln(v + c) of a series v; the structure is then also "
               "searched on v, and the one whose forecasts of held-back recent v err less is kept";
    if (key == "disable_difference") return "keep d = 0 (default False)";
    if (key == "difference_all_data")
        return "difference the exogenous columns with the target (default True: a regression in levels)";
    if (key == "diff_eta")
        return "True (default: d by the KPSS statistic at 5%), False (always one difference) or a level in (0, 1)";
    return "";
}

void add_kind(Registry& r, const char* name, std::vector<std::string> keywords,
              ArimaConfig (*make)(const Params&, ArimaVariant), ArimaVariant v) {
    ModelKind k;
    k.name = name;
    k.keywords = std::move(keywords);
    for (const auto& key : k.keywords) k.help.push_back(keyword_help(key));
    k.create = [make, v](const Params& p) -> std::unique_ptr<ForecastModel> {
        return std::make_unique<ArimaModel>(make(p, v));
    };
    k.blank = []() -> std::unique_ptr<ForecastModel> { return std::make_unique<ArimaModel>(ArimaConfig{}); };
    if (v == ArimaVariant::arima) {
        k.candidates = [](const CandidateSpec& spec) {
            std::vector<std::unique_ptr<ForecastModel>> out;
            ArimaConfig c;
            c.bounds = OrderBounds{0, 3, 0, 3};
            c.min_training = static_cast<std::int64_t>(std::max<std::size_t>(spec.training_size, 8));
            out.push_back(std::make_unique<ArimaModel>(c));
            return out;
        };
    }
    r.add(std::move(k));
}

}  // namespace

void register_arima(Registry& r) {
    add_kind(r, "arima",
             {"error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min", "p_max",
              "d", "q_min", "q_max", "season_length", "log_offset"},
             arima_config, ArimaVariant::arima);
    add_kind(r, "arma", {"min_training_data", "p_min", "p_max", "q_min", "q_max"}, arima_config, ArimaVariant::arma);
    const std::vector<std::string> diffs = {"disable_difference", "difference_all_data", "diff_eta"};
    add_kind(r, "arimax", diffs, arimax_config, ArimaVariant::arimax);
    add_kind(r, "arimax_palr", diffs, arimax_config, ArimaVariant::palr);
    add_kind(r, "arimax_rsar", diffs, arimax_config, ArimaVariant::rsar);
    add_kind(r, "arimax_rar", diffs, arimax_config, ArimaVariant::rar);
    add_kind(r, "arimax_dmlr", diffs, arimax_config, ArimaVariant::dmlr);
}

}  // namespace velmora::core::engine
