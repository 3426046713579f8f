// The automatic model: several models side by side, forecasting with the one whose
// recent one-step errors are smallest.
//
// It buffers `training_size` observations, looks for seasons in them, and asks every
// registered kind that offers candidates (registry.hpp) for its models.  The candidates
// train on the first part of the buffer and are scored on the rest, one step ahead, so
// the choice is made on data they have not seen; after that every observation is first
// forecast by each candidate (its absolute error enters that candidate's window of the
// last `error_history_length` errors, at least one season long) and then absorbed by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model.hpp"

namespace velmora::core::engine {

class Registry;

class AutomaticModel final : public ForecastModel {
public:
    AutomaticModel() = default;
    AutomaticModel(std::size_t training_size, std::size_t error_history_length);
    AutomaticModel(const AutomaticModel& other);
    AutomaticModel& operator=(const AutomaticModel& other);

    const char* kind() const override { return "auto"; }
    std::string describe() const override;
    // Index of the candidate now forecasting (-1 before initialisation) and the count.
    std::ptrdiff_t chosen() const;
    std::size_t candidate_count() const { return candidates_.size(); }
    const ForecastModel& candidate(std::size_t i) const { return *candidates_[i].model; }
    std::size_t pending_work() const override;

protected:
    bool initialized() const override;
    std::uint64_t observations_needed() const override { return training_size_; }
    void absorb(double value) override;
    std::size_t absorb_work() const override;
    double forecast_steps(std::size_t h) const override;
    double fallback_forecast(std::size_t h) const override;
    void reset_state() override;
    void save_state(ByteWriter& out) const override;
    void load_state(ByteReader& in) override;
    std::unique_ptr<ForecastModel> clone_model() const override;

private:
    struct Candidate {
        std::unique_ptr<ForecastModel> model;
        std::vector<double> errors;  // ring of the last `window_` absolute errors
        std::size_t next = 0;        // ring position
        std::size_t filled = 0;
        double score() const;  // mean of the window; +inf when empty or not initialized
    };
    void start();
    void feed(Candidate& c, double y);
    void feed_all(double y);
    std::vector<std::size_t> ranking() const;

    std::size_t training_size_ = 8;
    std::size_t error_history_length_ = 2;
    std::size_t window_ = 2;
    std::int64_t clock_ = 0;  // time stamps handed to the candidates
    std::vector<double> buffer_;
    std::vector<Candidate> candidates_;
};

void register_automatic(Registry& r);

}  // namespace velmora::core::engine
