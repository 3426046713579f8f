// The interface every forecasting model of the engine implements.
//
// A model is fed online, one observation at a time (or a batch that is absorbed exactly
// as the same observations one by one would be), and forecasts at future times.  The
// public operations are non-virtual and do the checks and the time bookkeeping that are
// the same for every model; a model kind implements the protected hooks only:
//
//   absorb(value)                 one finite observation (times already checked)
//   absorb_exogenous(...)         exogenous kinds: target values with their rows
//   forecast_steps(h)             h >= 0 steps after the last observation (0: the fitted
//                                 value of the last observation)
//   forecast_exogenous(h, row)    exogenous kinds: h >= 1 steps ahead given that row
//   initialized(), reset_state(), save_state()/load_state(), clone_model()
//
// Guarantees kept here, not in each model:
//   - NaN and infinite values are refused (std::invalid_argument) before any state
//     changes; a batch is checked whole before its first value is absorbed.
//   - Time stamps must increase strictly; the batch form checks that too.
//   - A forecast from finite data is finite: when a model's own forecast is not, the
//     model's fallback_forecast (a simpler model) is used, and failing that the last
//     observed value.
//   - Forecasting an uninitialised model raises std::runtime_error naming how many
//     observations it has and needs.
//
// Errors: std::invalid_argument for bad input (ValueError in Python), std::runtime_error
// for a request the model's state cannot serve (RuntimeError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::core::engine {

class ByteWriter;
class ByteReader;

// Time stamps seen by a model: first and last, and how many.
struct TimeTrack {
    std::int64_t first = 0;
    std::int64_t last = -1;  // reported as last_time_updated; -1 before any update
    std::uint64_t count = 0;
    double last_value = 0.0;  // last finite observation, the forecast of last resort

    // Mean spacing of the time stamps seen; NaN before two of them.
    double average_interval() const;
};

class ForecastModel {
public:
    virtual ~ForecastModel() = default;

    // Registry name of the kind ("hws", "arima", ...): the factory that makes it and the
    // tag its serialised bytes carry.
    virtual const char* kind() const = 0;
    // Whether the model takes target values with exogenous rows instead of time stamps.
    virtual bool takes_exogenous() const { return false; }
    // A one-line human-readable description (Python repr).
    virtual std::string describe() const;

    // ------------------------------------------------------------ updates
    void update(std::int64_t time, double value);
    void update(const std::int64_t* times, const double* values, std::size_t n);
    // Exogenous kinds: n target values and n rows of `width` values (row-major); the
    // rows may be absent (rows == nullptr, width 0).  Time stamps are then the running
    // observation count.
    void update_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width);

    bool is_initialized() const { return initialized(); }
    // Forget every observation (the configuration stays).
    void reset();

    // ------------------------------------------------------------ forecasts
    // The forecast at `time`, rounded to the nearest whole number of average intervals
    // after the last update (0 gives the fitted value of the last observation).
    double forecast_at(double time) const;
    // The forecast `steps` >= 1 observations after the last update.  Exogenous kinds use
    // the row (of the width they were updated with); the others ignore it.
    double forecast_ahead(std::int64_t steps, const double* row, std::size_t width) const;

    std::int64_t last_time_updated() const { return times_.last; }
    double average_interval() const { return times_.average_interval(); }
    std::uint64_t observation_count() const { return times_.count; }

    // ------------------------------------------------------------ copies
    // Independent copy in the same state.
    std::unique_ptr<ForecastModel> clone() const;
    // The model's bytes: kind tag, time track, then the kind's own state.  restore()
    // (registry.hpp) rebuilds a model from them.
    std::string serialise() const;
    // Used by restore(): read the time track and the kind's state.
    void load(ByteReader& in);

protected:
    virtual bool initialized() const = 0;
    // How many observations the model needs before it can forecast (for the error text).
    virtual std::uint64_t observations_needed() const = 0;
    virtual void absorb(double value) = 0;
    virtual void absorb_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width);
    virtual double forecast_steps(std::size_t h) const = 0;
    virtual double forecast_exogenous(std::size_t h, const double* row, std::size_t width) const;
    // A simpler forecast used when forecast_steps is not finite; NaN means "none".
    virtual double fallback_forecast(std::size_t h) const;
    virtual void reset_state() = 0;
    virtual void save_state(ByteWriter& out) const = 0;
    virtual void load_state(ByteReader& in) = 0;
    virtual std::unique_ptr<ForecastModel> clone_model() const = 0;
    // Checks a value before absorb (multiplicative kinds refuse values <= 0); throws
    // std::invalid_argument.  The default accepts every finite value.
    virtual void check_value(double value) const;

    const TimeTrack& times() const { return times_; }

private:
    double finite_or_fallback(double f, std::size_t h) const;
    TimeTrack times_;
};

}  // namespace velmora::core::engine
