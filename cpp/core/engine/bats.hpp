// BATS: exponential smoothing state space model with a Box-Cox transformation, ARMA
// errors, a trend (none, linear or damped) and one or more seasons:
//
//   z_t = boxcox(y_t, lambda)
//   z_t = l_{t-1} + phi b_{t-1} + sum_i s(i)_{t - m_i} + d_t
//   l_t = l_{t-1} + phi b_{t-1} + alpha d_t
//   b_t = phi b_{t-1} + beta d_t
//   s(i)_t = s(i)_{t - m_i} + gamma_i d_t
//   d_t = sum_j ar_j d_{t-j} + sum_j ma_j e_{t-j} + e_t
//
// The model starts once it has `training_size` observations and fits again as the data
// grow (refits.hpp).  At structure checkpoints (and where the first value that is not
// positive comes, once the model has started) the seasons are found in the data
// (autocorrelation peaks weighed with the series' repeat errors, season.hpp; at least two
// whole seasons in the sample) and kept when they
// lower AIC against none; Box-Cox on or off
// (or as asked; only while every value seen is positive), the trend and, on the best of
// those, ARMA errors with orders searched on its residuals are compared by AIC.  At the
// checkpoints between, the weights of that structure are estimated again.  Weights,
// damping and lambda come from bounded Nelder-Mead on the Gaussian likelihood with the
// Box-Cox Jacobian, on at most the last `window` observations before the checkpoint;
// initial states from a line and the mean seasonal deviations of the first seasons.
// Fits are lazy (made when a forecast, a copy or a description needs them) and each is
// a function of the data alone; between them every observation updates the states in
// O(sum m_i), so any split of the same data into updates gives the same model.
#pragma once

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

struct BatsConfig {
    std::int64_t training_size = 0;  // < 1: chosen by the engine (kDefaultTraining)
    int box_cox = -1;                // -1: compared by AIC, 0 off, 1 on (positive values only)
    ValueScale scale;                // values ln(v + c): structures that run away on v are left out
    std::size_t season = 0;          // a season given (0: none), weighed with those found
};

// The smoothing model proper: parameters and states, shared by the fit and the filter.
struct BatsState {
    std::vector<std::size_t> seasons;
    bool box_cox = false;
    double lambda = 1.0;
    int trend = 0;  // 0 none, 1 linear, 2 damped
    double alpha = 0.1, beta = 0.0, phi = 1.0;
    std::vector<double> gamma;   // one per season
    std::vector<double> ar, ma;  // ARMA error coefficients
    double level = 0.0, slope = 0.0;
    std::vector<std::vector<double>> seasonal;  // per season, m_i slots
    std::vector<std::size_t> pos;               // slot of the next observation, per season
    std::vector<double> d_hist, e_hist;         // newest first
    double last_fitted = 0.0;                   // fitted value of the last observation (y scale)

    // z-scale one-step prediction of the next observation.
    double predict() const;
    // Absorbs one transformed observation; returns the innovation.
    double step(double z);
    // h-step forecast on the z scale.
    double forecast(std::size_t h) const;
    // Forecasts 1..h steps ahead on the z scale into out[0..h).
    void forecast_path(std::size_t h, double* out) const;
};

class Bats final : public ForecastModel {
public:
    static constexpr std::size_t kDefaultTraining = 24;
    // Observations the weights are fitted on, at most (the training size when larger).
    static constexpr std::size_t kWindow = 1000;

    Bats() = default;
    explicit Bats(const BatsConfig& config);

    const char* kind() const override { return "bats"; }
    std::string describe() const override;
    std::size_t pending_work() const override;
    const BatsState& state() const {
        refresh();
        return st_;
    }

protected:
    bool initialized() const override { return legacy_ || hist_.count() >= training_size(); }
    std::uint64_t observations_needed() const override { return training_size(); }
    std::string start_up_setting() const override { return "training_sample_size sets it, 24 by default"; }
    void absorb(double value) override;
    double forecast_steps(std::size_t h) const override;
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;
    void check_value(double value) const override;
    double largest_value() const override { return cfg_.scale.largest(); }

private:
    std::size_t training_size() const;
    std::size_t window() const { return std::max(training_size(), kWindow); }
    void refresh() const;
    void choose_structure(std::size_t s) const;
    void fit_at(std::size_t c) const;
    // Structure and weights chosen again on the window before the first value that is not
    // positive, when it comes after the model has started.
    void turn_nonpositive() const;
    void step(double value) const;

    BatsConfig cfg_;
    History hist_;
    // Bytes of an older engine kept no observations: such a model goes on with the
    // weights it was fitted with.
    bool legacy_ = false;
    bool nonpositive_ = false;  // a value <= 0 has been seen (no Box-Cox from then on)

    // Structure chosen at checkpoint `at` (0: none yet), with the data's sign then, and
    // its fitted parameters, the start of the weight fits until the next one.
    struct Chosen {
        std::size_t at = 0;
        bool nonpositive = false;
        bool usable = false;
        std::vector<std::size_t> seasons;
        bool box_cox = false;
        int trend = 0, p = 0, q = 0;
        std::vector<double> x;
    };
    mutable Chosen chosen_;
    mutable std::size_t fit_count_ = 0;  // checkpoint of the parameters in use (0: none)
    mutable std::size_t filtered_ = 0;   // index of the next observation to step
    mutable BatsState st_;
};

// Box-Cox transform and its inverse (lambda in [0, 1]); the inverse is NaN where the
// transformed value has no preimage.
double box_cox(double y, double lambda);
double inverse_box_cox(double z, double lambda);

void register_bats(Registry& r);

}  // namespace velmora::core::engine
