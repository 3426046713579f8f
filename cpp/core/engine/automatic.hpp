// The automatic model: several models side by side, forecasting with the one whose
// forecasts of held-back data, several steps ahead, err least.
//
// It buffers `training_size` observations, looks for seasons in them, and asks every
// registered kind that offers candidates (registry.hpp) for its models.  The candidates
// train on the first part of the buffer (all but a quarter, at most kMaxHeld) and from
// then on forecast, from every observation (every twelfth of the horizon when that is
// longer than a dozen steps), each step up to a horizon ahead before they see the
// values they forecast (ForecastModel::judged_path: an ARIMA candidate makes these from
// fits whose structure it searches more sparingly than for its own forecasts): the
// horizon is the longest season found in
// the recent observations (chosen again as the data grow), else a dozen steps, at least
// `error_history_length`.  Each candidate is judged by the mean absolute error of its
// forecasts of the last half of the observations (at most kMaxHeld, at least two horizons,
// never reaching back before the observations judged earlier; of e^x - c when the values
// are ln(v + c): `log_offset`).  The model forecasts with the first candidate (the
// plainest) unless another errs less there clearly (choose()), of those whose forecasts
// from here leave the band of the recent values least.  Origins and horizons depend on
// the observation count and the data alone, so feeding the same series one value at a
// time or as one batch gives the same model.  A batch knows where its judging will start
// (absorbing_batch): it makes no path that forecasts only observations before that, and
// so no lazy fit of the candidates for it either; such paths could only ever be read by
// a judging that reaches back.
//
// Bytes of the first version ranked the candidates by their recent one-step errors;
// such a model goes on doing so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model.hpp"
#include "core/engine/scale.hpp"

namespace velmora::core::engine {

class Registry;

class AutomaticModel final : public ForecastModel {
public:
    // The longest error_history_length, the least horizon of the forecasts judged: each
    // candidate makes a path that long from every observation.
    static constexpr std::size_t kMaxHorizon = 1'000'000;

    AutomaticModel() = default;
    AutomaticModel(std::size_t training_size, std::size_t error_history_length, ValueScale scale = {});
    AutomaticModel(const AutomaticModel& other);
    AutomaticModel& operator=(const AutomaticModel& other);

    const char* kind() const override { return "auto"; }
    std::string describe() const override;
    // Index of the candidate now forecasting (-1 before initialisation) and the count.
    std::ptrdiff_t chosen() const;
    std::size_t candidate_count() const { return candidates_.size(); }
    const ForecastModel& candidate(std::size_t i) const { return *candidates_[i].model; }
    // What candidate i is ranked by: the mean absolute error of its forecasts of the
    // judged observations (+inf before it has any).
    double candidate_error(std::size_t i) const;
    std::size_t pending_work() const override;

protected:
    bool initialized() const override;
    std::uint64_t observations_needed() const override { return training_size_; }
    std::string start_up_setting() const override { return "min_training_data sets it, at least 8"; }
    void absorb(double value) override;
    std::size_t absorb_work() const override;
    double forecast_steps(std::size_t h) const override;
    double fallback_forecast(std::size_t h) const override;
    double largest_value() const override { return scale_.largest(); }
    void absorbing_batch(const double* values, std::size_t n) override;
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;

private:
    struct Path {
        std::int64_t origin;         // clock of the last value seen when it was made
        std::vector<double> values;  // forecasts 1, 2, ... steps after it
    };
    struct Candidate {
        std::unique_ptr<ForecastModel> model;
        // Version 1: ring of the last `window_` absolute one-step errors.
        std::vector<double> errors;
        std::size_t next = 0;
        std::size_t filled = 0;
        // Per observation (a ring of kMaxHeld by clock): the sum and count of the errors
        // of the paths that forecast it; the paths still under way.
        std::vector<double> error_sum, error_count;  // entry i: observation errors_base_ + i
        std::vector<Path> paths;
        double score() const;  // version 1: mean of the window; +inf when empty or not initialized
    };
    void start();
    void feed(Candidate& c, double y);
    void feed_all(double y);
    // f on every candidate; one that throws leaves the race (none left: runtime_error).
    void each_candidate(const std::function<void(Candidate&)>& f);
    std::vector<std::size_t> ranking() const;
    // The candidate that forecasts (-1: none judged yet).  Those whose forecasts from here
    // leave the band of the recent observations more than the least do are not weighed;
    // of the others, the first unless another is clearly better (clearly_better): a choice
    // on the few held-back observations of a short series goes to the plainest model.
    std::ptrdiff_t choose() const;
    // Whether c's held-back errors are lower than plain's, observation by observation, by
    // more than their spread leaves to chance.
    bool clearly_better(const Candidate& c, const Candidate& plain) const;
    // Mean absolute error of a candidate's forecasts of the judged observations: the last
    // half (at most kMaxHeld, at least two horizons) of those forecast by paths, never
    // reaching back before those judged earlier.
    double held_error(const Candidate& c) const;
    // The first observation judged at observation count n, with paths forecasting from
    // `scored_from` on `horizon` steps ahead, when none before `earlier` were judged.
    static std::size_t judged_from(std::size_t n, std::size_t scored_from, std::size_t horizon, std::size_t earlier);
    // The horizon at observation count `clock` given the recent observations.
    std::size_t horizon_for(const std::vector<double>& recent, std::size_t clock) const;
    void choose_horizon();
    void make_paths();
    // Clock of the first error entry that can still be read.
    std::size_t first_kept() const { return std::max(errors_base_, judged_from_); }
    static void remember(std::vector<double>& recent, double value);

    std::size_t training_size_ = 8;
    std::size_t error_history_length_ = 2;
    std::size_t window_ = 2;
    std::int64_t clock_ = 0;  // time stamps handed to the candidates
    std::vector<double> buffer_;
    std::vector<Candidate> candidates_;
    bool legacy_ = false;          // restored from bytes of version 1: one-step ranking
    std::vector<double> recent_;   // the last observations, for the seasons that set the horizon
    std::size_t scored_from_ = 0;  // clock of the first observation forecast by paths
    std::size_t horizon_ = 2;      // steps each path forecasts
    std::size_t horizon_at_ = 0;   // clock where the horizon is chosen again
    std::size_t errors_base_ = 0;  // clock of the first error entry kept
    std::size_t judged_from_ = 0;  // clock of the first observation judged
    ValueScale scale_;             // the scale the errors are weighed on
    // During a batch (absorbing_batch): the clock after its last value, and the first
    // observation judged then; paths that forecast only observations before it are
    // never read and are not made.
    std::size_t batch_end_ = 0, batch_judged_from_ = 0;
    // choose() at the clock choice_at_ (-1: not yet); derived from the state, never saved.
    mutable std::ptrdiff_t choice_ = -1;
    mutable std::int64_t choice_at_ = -1;
};

void register_automatic(Registry& r);

}  // namespace velmora::core::engine
