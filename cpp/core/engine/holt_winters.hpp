// Holt-Winters exponential smoothing with an additive or multiplicative season.
//
// The model starts once it has `training_size` observations and fits again as the data
// grow (refits.hpp): at structure checkpoints the season length (given, or one of the two
// strongest seasons found up to a maximum, the maximum, or none) and the trend (none,
// linear or damped), by the forecasts of held-back recent data up to a season ahead (the
// plainest structure among those within a few percent of the best; by AICc where no
// season is a candidate); at the checkpoints between, the smoothing weights of that
// structure.  Seasonal indices come from a classical moving-average decomposition of the
// first seasons of the window, the weights with the initial level and trend from least
// squares of the one-step errors (bounded Nelder-Mead), each fit on at most the last
// `window` observations before its checkpoint, so a fit costs the same however long the
// history.  Given the offset c of a log transform (the values are ln(v + c) of the
// caller's series v: `log_offset`), the held-back forecasts are judged on v, a season
// that adds to v (fitted on v, its forecasts handed back as logarithms) is weighed beside
// one that adds to ln(v + c), and structures whose forecasts of v run far beyond the
// values seen where the data do not trend are left out.  Fits are lazy (made when a
// forecast, a copy or a description needs them) and each is a function of the data
// alone; between them every observation updates level, trend and season in O(1).  So
// feeding the same series one value at a time or as one batch, with or without
// forecasts or copies in between, gives the same model.
//
// The season's weight gamma smooths the observation less the new level (Winters' form,
// 0..1): it is the ETS weight gamma / (1 - alpha) on the one-step error, so every gamma
// in 0..1 keeps the ETS weight within its region 0..1 - alpha.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model.hpp"
#include "core/engine/refits.hpp"
#include "core/engine/scale.hpp"

namespace velmora::core::engine {

class Registry;

struct HoltWintersConfig {
    bool multiplicative = false;
    std::size_t season = 1;  // season length, or its maximum when compute_season
    bool compute_season = true;
    bool season_given = false;      // `season` is one the caller gave (not only the longest searched)
    std::size_t training_size = 4;  // observations buffered before the fit
    int trend = -1;                 // -1: choose by AICc; 0 none, 1 linear, 2 damped
    std::size_t error_history_length = 2;
    bool use_full_error_history = false;
    ValueScale scale;  // the scale errors are weighed on
};

// Observations the structure and weights are fitted on, at most: kHoltWintersWindow, or
// the training size when larger, up to kHoltWintersLongWindow (or two seasons of a given
// season, when longer).  So the fits cost the same however long the history is.
constexpr std::size_t kHoltWintersWindow = 1000;
constexpr std::size_t kHoltWintersLongWindow = 10000;

class HoltWinters final : public ForecastModel {
public:
    HoltWinters() = default;
    explicit HoltWinters(const HoltWintersConfig& config);

    const char* kind() const override { return "hws"; }
    std::string describe() const override;

    // Fitted values, for tests and the Python repr (meaningful once initialized).
    std::size_t season_length() const {
        refresh();
        return m_;
    }
    int trend_kind() const {
        refresh();
        return trend_kind_;
    }
    const HoltWintersConfig& config() const { return cfg_; }
    std::size_t pending_work() const override;

protected:
    bool initialized() const override { return legacy_ || hist_.count() >= cfg_.training_size; }
    std::uint64_t observations_needed() const override { return cfg_.training_size; }
    std::string start_up_setting() const override {
        return "samples_per_season x initial_training_seasons, or number_of_samples, sets it";
    }
    void absorb(double value) override;
    double forecast_steps(std::size_t h) const override;
    double fallback_forecast(std::size_t h) const override;
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;
    void check_value(double value) const override;
    double largest_value() const override { return cfg_.scale.largest(); }

private:
    std::size_t window() const {
        const std::size_t longest = std::max(kHoltWintersLongWindow, cfg_.compute_season ? 0 : 2 * cfg_.season);
        return std::max(std::min(cfg_.training_size, longest), kHoltWintersWindow);
    }
    // Brings the fit to the latest checkpoint and the state to the last observation.
    void refresh() const;
    // Structure and weights on the observations before checkpoint s.
    void choose_structure(std::size_t s) const;
    // Weights of the remembered structure on the observations before checkpoint c, and
    // the state at c.
    void fit_at(std::size_t c) const;
    // One observation (on the scale given) into the state.
    void step(double given) const;
    // The scales the structures are weighed on: the values given, and with a log offset
    // (additive models) the caller's values e^x - c as well (true).
    std::vector<bool> scales() const;
    // y[0, n) as the caller's values, in `out`.
    const double* caller_values(const double* y, std::size_t n, std::vector<double>& out) const;
    // A value of the fitted state on the scale the model was given.
    double given_scale(double f) const;

    HoltWintersConfig cfg_;
    History hist_;
    // Bytes of an older engine kept no observations: such a model goes on with the
    // weights it was fitted with, one step per observation.
    bool legacy_ = false;

    // Structure chosen at checkpoint `at` (0: none yet) and its fitted weights, the
    // start of the weight fits until the next structure checkpoint.
    struct Structure {
        std::size_t at = 0;
        std::size_t m = 1;
        int trend = 0;
        bool raw = false;  // on the caller's values (e^x - c)
        double alpha = 0.5, beta = 0.0, gamma = 0.0, phi = 1.0;
    };
    mutable Structure structure_;
    mutable std::size_t fit_count_ = 0;  // checkpoint of the weights in use (0: none)
    mutable std::size_t filtered_ = 0;   // index of the next observation to step
    mutable bool raw_ = false;           // the state describes the caller's values
    mutable std::size_t m_ = 1;
    mutable int trend_kind_ = 0;
    mutable double alpha_ = 0.5, beta_ = 0.0, gamma_ = 0.0, phi_ = 1.0;
    mutable double level_ = 0.0, trend_ = 0.0;
    mutable std::vector<double> seasonal_;  // m_ slots
    mutable std::vector<double> recent_;    // last observation of each slot (seasonal-naive fallback)
    mutable std::size_t pos_ = 0;           // slot of the next observation
};

void register_holt_winters(Registry& r);

}  // namespace velmora::core::engine
