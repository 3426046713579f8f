// Holt-Winters exponential smoothing with an additive or multiplicative season.
//
// The model buffers its first `training_size` observations, then fits once on them:
// the season length (given, or the strongest season found up to a maximum), seasonal
// indices by a classical moving-average decomposition, and the smoothing weights with
// the initial level and trend by least squares of the one-step errors (bounded
// Nelder-Mead).  The trend is none, linear or damped, whichever gives the lowest AICc.
// From then on every observation updates level, trend and season in O(1), so feeding
// the same series one value at a time or as one batch gives the same model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model.hpp"

namespace velmora::core::engine {

class Registry;

struct HoltWintersConfig {
    bool multiplicative = false;
    std::size_t season = 1;  // season length, or its maximum when compute_season
    bool compute_season = true;
    std::size_t training_size = 4;  // observations buffered before the fit
    int trend = -1;                 // -1: choose by AICc; 0 none, 1 linear, 2 damped
    std::size_t error_history_length = 2;
    bool use_full_error_history = false;
};

class HoltWinters final : public ForecastModel {
public:
    HoltWinters() = default;
    explicit HoltWinters(const HoltWintersConfig& config);

    const char* kind() const override { return "hws"; }
    std::string describe() const override;

    // Fitted values, for tests and the Python repr (meaningful once initialized).
    std::size_t season_length() const { return m_; }
    int trend_kind() const { return trend_kind_; }
    const HoltWintersConfig& config() const { return cfg_; }

protected:
    bool initialized() const override { return ready_; }
    std::uint64_t observations_needed() const override { return cfg_.training_size; }
    void absorb(double value) override;
    double forecast_steps(std::size_t h) const override;
    double fallback_forecast(std::size_t h) const override;
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;
    void check_value(double value) const override;

private:
    void fit();
    void step(double y);

    HoltWintersConfig cfg_;
    bool ready_ = false;
    std::vector<double> buffer_;  // training observations until the fit
    std::size_t m_ = 1;
    int trend_kind_ = 0;
    double alpha_ = 0.5, beta_ = 0.0, gamma_ = 0.0, phi_ = 1.0;
    double level_ = 0.0, trend_ = 0.0;
    std::vector<double> seasonal_;  // m_ slots
    std::vector<double> recent_;    // last observation of each slot (seasonal-naive fallback)
    std::size_t pos_ = 0;           // slot of the next observation
};

void register_holt_winters(Registry& r);

}  // namespace velmora::core::engine
