// ARIMA family of the engine: one online model class behind seven factory kinds.
//
//   arima        ARIMA(p, d, q) with the orders searched within bounds by AICc and d
//                from the KPSS statistic (or given); a mean (d = 0) or a drift chosen by
//                AICc (d = 1) as the constant; a season found in the data (or given)
//                enters as Fourier terms with ARIMA errors.
//   arma         the same with d = 0 and a mean.
//   arimax       regression on the exogenous columns with ARIMA errors.
//   arimax_rar   regression with pure autoregressive errors.
//   arimax_rsar  two stages: least-squares regression, then an ARMA searched on its
//                residuals with the coefficients held.
//   arimax_palr  lagged-target linear regression: the exogenous columns and the last L
//                (differenced) targets, L chosen by AICc, white-noise errors.
//   arimax_dmlr  dynamic regression: the exogenous columns, their values one step back
//                and the last target, white-noise errors.
//
// Online updates only append: parameters are estimated lazily on the last (at most
// 2,000) observations before a checkpoint, checkpoints being the initial training size m
// and then every 5% growth (m, 1.05 m, ...; refits.hpp); for arima and arma the
// structure (differences, orders, constant, season) is searched anew only at checkpoints
// 10% beyond the last such one, the checkpoints between re-estimate the
// parameters (the exogenous kinds search at every checkpoint).  The Kalman filter of the
// error process then runs from that window to the last observation.  So any split of the
// same data into updates gives the same model, a batch fit included, a refit costs the
// same however long the series, and an online run is O(n) plus the refits.
//
// Differencing switches of the exogenous kinds: `disable_difference` keeps d = 0;
// `diff_eta` true (default) decides d (0..2) by the KPSS eta statistic at 5% (a float
// in (0, 1) names the level), false always differences once; `difference_all_data`
// true (default) differences the exogenous columns with the target, which makes the
// model a regression in levels with ARIMA errors; false regresses the differenced
// target on the exogenous levels.  A forecast h steps ahead with one exogenous row
// takes the rows in between as the straight line from the last known row to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/engine/arima_estimate.hpp"
#include "core/engine/model.hpp"
#include "core/engine/scale.hpp"

namespace velmora::core::engine {

enum class ArimaVariant : std::uint8_t { arima = 0, arma = 1, arimax = 2, rar = 3, rsar = 4, palr = 5, dmlr = 6 };

struct ArimaConfig {
    ArimaVariant variant = ArimaVariant::arima;
    OrderBounds bounds;
    int d = -1;                       // -1: by the KPSS statistic
    double kpss_alpha = 0.05;         // <= 0: difference once without a test
    bool difference_all_data = true;  // exogenous kinds: difference the regressors too
    std::int64_t min_training = -1;   // <= 0: from the order bounds
    bool force_model = false;         // fit (p_max, d, q_max) as given, no search
    std::int64_t error_horizon = 2;   // recent one-step errors kept for the error estimate
    bool full_error_history = false;
    // arima only: -1 detects a season in the training data, 0 or 1 none, >= 2 this one.
    // A season enters as Fourier terms (up to m / 2 harmonics, at most 12, their number by
    // BIC) in the regression part, differenced like the target.
    std::int64_t season_length = -1;
    // arima only: the values are ln(v + c) of the caller's series v (`log_offset` c).  The
    // structure is then searched on the values given and on v as well, and the two are
    // judged by their forecasts of held-back recent values of v.
    ValueScale scale;
    // arima only, without a log offset: while every value of the window is positive and its
    // level moves by a factor, the structure is searched on the values and on their
    // logarithms (a season whose swing grows with the level is one of fixed shape in the
    // logarithms), and where either carries a season the two are judged by their forecasts
    // of held-back recent values.  Models from bytes written before this rule go on
    // without it.
    bool positive_logs = true;
    // Exogenous kinds: a column that holds one value over the observations a fit reads says
    // nothing of its effect (with a constant or differences it has no coefficient of its
    // own), so it enters that fit, and the forecasts from it, as 0: its future values change
    // nothing.  Models from bytes written before this rule go on without it.
    bool silent_constant_columns = true;
};

class ArimaModel final : public ForecastModel {
public:
    explicit ArimaModel(ArimaConfig cfg);
    const char* kind() const override;
    bool takes_exogenous() const override;
    std::string describe() const override;
    std::size_t pending_work() const override;

    // Fitted orders (after a forecast or serialisation has brought the fit up to date):
    // p, d, q; exposed for tests and descriptions.
    struct Summary {
        int p = 0, d = 0, q = 0;
        bool constant = false;
        std::vector<double> phi, theta, beta;
        double sigma2 = 0.0;
        std::size_t fitted_on = 0;
    };
    Summary summary() const;

protected:
    bool initialized() const override;
    std::uint64_t observations_needed() const override;
    std::string start_up_setting() const override;
    void absorb(double value) override;
    void absorb_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width) override;
    double forecast_steps(std::size_t h) const override;
    void forecast_steps_path(std::size_t h, double* out) const override;
    double forecast_exogenous(std::size_t h, const double* row, std::size_t width) const override;
    void enter_judging() const override;
    void leave_judging(bool failed) const override;
    double largest_value() const override { return cfg_.scale.largest(); }
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;

private:
    bool exogenous() const;
    std::size_t min_training() const;
    std::size_t checkpoint(std::size_t n) const;
    // The latest checkpoint <= c where the structure (d, orders, constant, season, lags)
    // is chosen; the checkpoints between two such only re-estimate the parameters.
    std::size_t search_checkpoint(std::size_t c) const;
    void remember_structure(std::size_t at) const;
    // Parameters of the remembered structure on the first c observations; false when
    // they cannot be estimated.
    bool fit_structure(std::size_t c) const;
    void refresh() const;
    // Structure and parameters on the first c observations.  With `seasonal_only`, a fit
    // whose design takes no season stops before the order search, its orders unread.
    void fit(std::size_t c, bool seasonal_only = false) const;
    void start_filter() const;
    // Whether the structure chosen at the structure checkpoint s is weighed between two
    // scales: the values given and the caller's values v (log offset), or the values given
    // and their logarithms (positive_logs, every value from the window of s on positive).
    bool judges_scale(std::size_t s) const;
    bool logs_weighed(std::size_t s) const;
    // The structure at the structure checkpoint s: searched on the values given, or (when
    // judges_scale) on both scales, the one whose held-back forecasts of the caller's
    // values err least; true when the model is then left fitted at s with it.
    bool choose_structure(std::size_t s) const;
    // The series the fit works on: the values given, the caller's values v, or the
    // logarithms of the values given.
    const double* values() const;
    // The scale of the fit's series, as a scale of the caller's values.
    ValueScale fit_scale() const;
    // A forecast of the fit's series as a value of the scale the model was given.
    double given_scale(double f) const;
    // Season and harmonics of the arima kind (none when they do not lower BIC).
    void choose_season(std::size_t c, std::size_t start, std::vector<double>& w, std::vector<double>& Z) const;
    // w (d-th differences) and the design (column-major) of indices start .. c - 1.
    void build_design(std::size_t c, std::size_t start, std::vector<double>& w, std::vector<double>& Z) const;
    void filter_one(std::size_t t) const;
    std::size_t columns() const;
    // Whether exogenous column j enters the fit as 0 (silent_constant_columns): it holds one
    // value over the observations the fit at c reads.  Worked out by use_window(c) for the
    // fit being made (fit, fit_structure) and otherwise for fit_count_.
    bool silent(std::size_t j) const;
    void use_window(std::size_t c) const;
    // Design row of index t from the data (t >= start) into out (columns() values).
    void design_row(std::size_t t, double* out) const;
    double diff_y(std::size_t t) const;  // d-th difference of y ending at t
    // Fourier term j (0-based: sin 1, cos 1, sin 2, ...) at index t, differenced d times.
    double fourier(std::size_t t, int j) const;
    // The forecast h steps ahead (row: the exogenous row at step h, else null); with
    // `levels`, the forecasts of steps 1..h too (rows null only).
    // `end`: the observations the filter has taken (all when npos).
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    double path_to(std::size_t h, const double* row, double* levels = nullptr, std::size_t end = npos) const;

    ArimaConfig cfg_;
    std::vector<double> y_;
    std::vector<double> x_;  // row-major, width_ per row
    std::size_t width_ = 0;
    bool width_known_ = false;
    // silent(j) for each column, of the window ending at silent_for_ (npos: not worked out).
    mutable std::vector<char> silent_;
    mutable std::size_t silent_for_ = static_cast<std::size_t>(-1);

    // Fitted state: a pure function of the first fit_count_ observations.
    mutable std::size_t fit_count_ = 0;
    mutable bool naive_ = true;  // too little data for a model: the last value
    // Fitted on the other scale (judges_scale): the caller's values v = e^x - c under a log
    // offset, else the logarithms of the values given.
    mutable bool raw_ = false;
    mutable std::vector<double> caller_;  // the other scale's value of every observation, while raw_
    std::size_t nonpositive_end_ = 0;     // observations up to the last one <= 0 (0: none)
    mutable int d_ = 0, p_ = 0, q_ = 0;
    mutable int lag_w_ = 0;       // lagged differenced targets in the design
    mutable bool lag_x_ = false;  // exogenous values one step back in the design
    mutable bool constant_ = false;
    mutable std::size_t season_ = 0;  // Fourier terms of this period in the design
    mutable int harmonics_ = 0;
    mutable std::vector<double> beta_, phi_, theta_;
    mutable double sigma2_ = 0.0;
    // Filter over every observation.
    mutable ArmaFilter filter_;
    mutable std::size_t filtered_ = 0;  // next index of y to absorb into the filter
    mutable double last_error_ = 0.0;
    mutable std::vector<double> errors_;  // recent one-step errors (ring, oldest first)

    // The fitted parameters and structure (not the filter), to go back to a fit.
    using Fitted = std::tuple<std::size_t, std::size_t, bool, bool, bool, bool, int, int, int, int, int,
                              std::vector<double>, std::vector<double>, std::vector<double>, double>;
    auto fit_fields() const {
        return std::tie(fit_count_, season_, naive_, raw_, lag_x_, constant_, d_, p_, q_, lag_w_, harmonics_, beta_,
                        phi_, theta_, sigma2_);
    }

    struct Structure {
        std::size_t at = 0;  // the checkpoint it was chosen at (0: none)
        bool usable = false;
        int d = 0, p = 0, q = 0, lag_w = 0, harmonics = 0;
        bool lag_x = false, constant = false, raw = false;
        std::size_t season = 0;
    };
    mutable Structure structure_;
    // Structure checkpoints: each at least this many percent beyond the last.
    std::size_t search_growth_ = 10;

    // Judged forecasts (ForecastModel::judged_path) come from a fit state of their own,
    // whose structure is searched at a sparser chain of the structure checkpoints
    // (judged_structure_checkpoint): the state in use is in the fields above, the other
    // one here; enter_judging and leave_judging swap them.  Either state takes over a fit
    // the other already holds where it is the very one it would make.  The judged state is
    // derived from the observations alone and never saved.
    using Slot = std::tuple<std::size_t, std::size_t, bool, bool, bool, bool, int, int, int, int, int,
                            std::vector<double>, std::vector<double>, std::vector<double>, double, ArmaFilter,
                            std::size_t, double, std::vector<double>, Structure>;
    auto slot_fields() const {
        return std::tuple_cat(fit_fields(), std::tie(filter_, filtered_, last_error_, errors_, structure_));
    }
    void swap_slots() const;
    // Whether a structure chosen at a checkpoint stays the one chosen there whatever values
    // come later (a value <= 0 makes a model that weighs logarithms choose again).
    bool choices_settled() const;
    mutable Slot other_;  // a fresh model's state until a fit is made
    mutable bool judging_ = false;
};

void register_arima(class Registry& r);

}  // namespace velmora::core::engine
