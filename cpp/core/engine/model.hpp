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
//   forecast_steps_path(h, out)   optional: steps 1..h in one pass
//   initialized(), reset_state(), save_state()/load_state(), clone_model()
//
// Guarantees kept here, not in each model:
//   - NaN, infinite values and values beyond the model's largest_value() (kLargestValue,
//     value_limit.hpp, or its logarithm for a model of logarithms) or below
//     -kLargestValue are refused (std::invalid_argument) before any state changes, and
//     so are exogenous values beyond kLargestValue; a batch is checked whole before its
//     first value is absorbed.
//   - Time stamps must increase strictly; the batch form checks that too.
//   - Models step by the calendar of their time stamps when they lie on one (business
//     days, months, quarters, years: calendar.hpp), else by their regular spacing (the
//     median spacing, so a gap does not stretch it).  An update that comes k regular
//     steps after the last one first spans the k - 1 missing steps: each is absorbed as
//     the model's own one-step forecast (before start-up: the straight line between the
//     two observations), so the model's steps stay the series' steps and forecast_at(t)
//     is the forecast for t.
//   - A forecast from finite data is finite and within reach of the values given: when a
//     model's own forecast is not finite, or lies h steps ahead further beyond the range
//     of every value given than (1 + h) times its width (a slope of more than the whole
//     range a step) and, where every value lies on one side of zero, than (1 + h) times
//     the ratio of the largest magnitude to the smallest (a growth by more than that
//     ratio a step; a series and its mirror image alike), the model's
//     fallback_forecast (a simpler model) is used, and failing that the last observed
//     value.  Forecasts with exogenous rows are only held finite: they follow the rows
//     given.
//   - Forecasting an uninitialised model raises std::runtime_error naming how many
//     observations it has and needs.
//
// Errors: std::invalid_argument for bad input (ValueError in Python), std::runtime_error
// for a request the model's state cannot serve (RuntimeError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/calendar.hpp"

namespace velmora::core::engine {

class ByteWriter;
class ByteReader;
struct ByteField;

// The median of the spacings between successive time stamps, kept online: a histogram of
// the spacings seen (at most kMaxKeys distinct ones; a further new spacing counts as the
// nearest one kept) with the position of the lower middle, which moves by at most one
// entry per update.
class SpacingMedian {
public:
    static constexpr std::size_t kMaxKeys = 512;

    void add(std::int64_t spacing);
    // The median (the mean of the two middle spacings for an even count); NaN when empty.
    double median() const;
    std::uint64_t total() const { return total_; }
    void save(ByteWriter& out) const;
    void load(ByteReader& in);

private:
    std::map<std::int64_t, std::uint64_t> counts_;
    std::uint64_t total_ = 0;
    std::int64_t lower_ = 0;   // spacing holding the lower middle, rank (total_ - 1) / 2
    std::uint64_t below_ = 0;  // spacings smaller than lower_
};

// Time stamps seen by a model: first and last, how many, and their regular spacing.
struct TimeTrack {
    std::int64_t first = 0;
    std::int64_t last = -1;  // reported as last_time_updated; -1 before any update
    std::uint64_t count = 0;
    double last_value = 0.0;  // last finite observation, the forecast of last resort
    // The least and greatest value given (both 0 before any).  A model restored from
    // bytes of an older engine, which kept none, does not know them (range_known false)
    // until it is reset.
    double least = 0.0, greatest = 0.0;
    bool range_known = true;
    // Spacings between successive updates.  Empty for a model restored from bytes of an
    // older engine, which kept none: such a model steps by the mean spacing until it
    // has seen spacings of its own.
    SpacingMedian spacings;
    // The calendar the time stamps lie on.  A model restored from bytes of an older
    // engine, which kept none, never finds one: it steps as it did.
    CalendarTrack calendar_track;
    // The time zone of the time stamps, when they came as datetimes of a zone that
    // changes its offset: calendars are found and dated on its clock.
    std::shared_ptr<const TimeZone> zone;

    // A time stamp on the zone's clock (the time stamp itself without a zone).
    std::int64_t clock(std::int64_t time) const { return zone ? zone->local(time) : time; }

    // The regular spacing of the time stamps: the median spacing (the mean spacing when
    // no spacing was recorded); NaN before two time stamps.
    double interval() const;
    // The calendar of the time stamps, once enough spacings say it; none otherwise.
    Calendar calendar() const;
    // The calendar the time stamps would have with one more at `time` (a Monday after
    // the first weekend shows business days before it is recorded).
    Calendar calendar_with(std::int64_t time) const;
    // How many regular steps `time` lies after the last update: whole steps of `cal`
    // (to its date nearest `time`) when it is known, else regular spacings (not rounded).
    double steps_after_last(double time, const Calendar& cal) const;
    // Records an update at `time` with `value` (already checked and absorbed).
    void record(std::int64_t time, double value);
    // Widens the range of the values given by `value`.
    void widen(double value);
    // Whether forecast `f`, h steps ahead, lies within reach of the values given (see
    // ForecastModel); true while the range is not known.
    bool within_reach(double f, std::size_t h) const;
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

    // The time zone of the time stamps to come (none: nullptr): taken by a model without
    // time stamps (datetimes of a zone give it; once it has time stamps, datetimes of
    // any zone count as instants).
    void use_time_zone(std::shared_ptr<const TimeZone> zone);
    const TimeZone* time_zone() const { return times_.zone.get(); }

    bool is_initialized() const { return initialized(); }
    // How many observations the model needs before it can forecast.
    std::uint64_t start_up_size() const { return observations_needed(); }
    // Forget every observation (the configuration stays).
    void reset();

    // ------------------------------------------------------------ forecasts
    // The forecast at `time`: for the calendar date nearest it when the time stamps lie
    // on a calendar, else in regular spacings after the last update rounded to the
    // nearest whole step (0 gives the fitted value of the last observation; a time half
    // way between two steps gives the later one).
    double forecast_at(double time) const;
    // The forecast `steps` >= 1 observations after the last update.  Exogenous kinds use
    // the row (of the width they were updated with); the others ignore it.
    double forecast_ahead(std::int64_t steps, const double* row, std::size_t width) const;

    // The forecasts 1..h steps after the last update into out[0..h): out[k - 1] is
    // forecast_ahead(k), made in one pass where the kind's forecasts share their steps.
    // Kinds without exogenous rows only.
    void forecast_path(std::size_t h, double* out) const;
    // forecast_path's forecasts for judging the model against others on held-back data
    // (the automatic model): a kind may make them with fits it chooses more sparingly
    // than its own forecasts' (enter_judging), kept apart from those.
    void judged_path(std::size_t h, double* out) const;
    // The time of the step `steps` after the last update: its calendar date when the
    // time stamps lie on a calendar, else `steps` regular spacings after the last update.
    double time_ahead(std::int64_t steps) const;

    std::int64_t last_time_updated() const { return times_.last; }
    // The regular spacing of the time stamps (the median spacing); NaN before two updates.
    double average_interval() const { return times_.interval(); }
    std::uint64_t observation_count() const { return times_.count; }

    // ------------------------------------------------------------ work estimates
    // About how many values the next operation visits, so that a caller can let other
    // threads run during long work and keep short calls cheap: a forecast `steps` ahead or
    // at `time`, one update at `time` (the missing steps of a gap included), a copy or the
    // bytes.  Lazy fits that the operation would make count with the values they fit.
    std::size_t forecast_work(std::int64_t steps) const;
    std::size_t forecast_at_work(double time) const;
    std::size_t update_work(std::int64_t time) const;
    std::size_t copy_work() const { return pending_work() + static_cast<std::size_t>(times_.count); }
    // Work a forecast does before it can forecast: fits that are due and observations not
    // yet taken into the state (none by default).
    virtual std::size_t pending_work() const { return 0; }

    // ------------------------------------------------------------ copies
    // Independent copy in the same state.
    std::unique_ptr<ForecastModel> clone() const;
    // The model's bytes: kind tag, time track, then the kind's own state.  restore()
    // (registry.hpp) rebuilds a model from them.  With `fields`, also where each field of
    // the bytes lies (serial.hpp).
    std::string serialise(std::vector<ByteField>* fields = nullptr) const;
    // Used by restore(): read the time track and the kind's state, written in byte
    // format `format` (format 1 carries no spacings, formats 1 and 2 no calendar, formats
    // 1 to 3 no time zone).
    void load(ByteReader& in, std::uint32_t format);

protected:
    virtual bool initialized() const = 0;
    // How many observations the model needs before it can forecast (for the error text).
    virtual std::uint64_t observations_needed() const = 0;
    // The keyword that sets that number, as the caller gives it (for the same text).
    virtual std::string start_up_setting() const { return ""; }
    virtual void absorb(double value) = 0;
    virtual void absorb_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width);
    virtual double forecast_steps(std::size_t h) const = 0;
    virtual double forecast_exogenous(std::size_t h, const double* row, std::size_t width) const;
    // out[k - 1] = forecast_steps(k) for k = 1..h (one call per step by default).
    virtual void forecast_steps_path(std::size_t h, double* out) const;
    // Around judged_path: the kind's state for judged forecasts comes in, and goes out
    // again, `failed` when the forecasts ended in an exception (an interrupt may have left
    // a fit half made); none by default: the judged forecasts are the model's own.
    virtual void enter_judging() const {}
    virtual void leave_judging(bool /*failed*/) const {}
    // Work of absorbing one value (1 by default).
    virtual std::size_t absorb_work() const { return 1; }
    // Before a batch: the next n values (`values`) are absorbed one after another with no
    // forecast, copy or bytes asked for before the last of them; after it (or when it
    // stops early), absorbing_batch(nullptr, 0).  A kind may leave out work whose result
    // nothing after the batch can read.  Nothing by default.
    virtual void absorbing_batch(const double* values, std::size_t n);
    // A simpler forecast used when forecast_steps is not finite; NaN means "none".
    virtual double fallback_forecast(std::size_t h) const;
    virtual void reset_state() = 0;
    virtual void save_state(ByteWriter& out) const = 0;
    virtual void load_state(ByteReader& in) = 0;
    virtual std::unique_ptr<ForecastModel> clone_model() const = 0;
    // Checks a value before absorb (multiplicative kinds refuse values <= 0); throws
    // std::invalid_argument.  The default accepts every value within the limits.
    virtual void check_value(double value) const;
    // The largest value the model takes (kLargestValue; its logarithm for a model whose
    // values are logarithms).  The least is -kLargestValue for every model.
    virtual double largest_value() const;

    const TimeTrack& times() const { return times_; }

private:
    // f when it is finite and within reach of the values given, else the fallback.
    double sound_or_fallback(double f, std::size_t h, bool exogenous = false) const;
    // Absorbs the steps missing between the last update and one at `time` (value `value`).
    void span_gap(std::int64_t time, double value);
    TimeTrack times_;
};

// A gap in increasing time stamps as a model of time stamps finds it: `missing` regular
// steps absent before the stamp at position `at`, the first of them dated `first_absent`.
// The regular step is `unit` where the stamps lie on a calendar ("1 day(s)"), else
// `interval` (the median spacing up to the gap).
struct TimeGap {
    std::size_t at = 0;
    std::size_t missing = 0;
    std::int64_t first_absent = 0;
    std::string unit;
    double interval = 0.0;
};

// The gaps of `times` (n stamps; a stamp not later than the one before it is passed over,
// as a model refuses it) that a model updated with them would span, by the model's own
// rule: the spacings and the calendar of the stamps before each one.  For callers whose
// models see no time stamps (the exogenous kinds), which take such rows as consecutive.
std::vector<TimeGap> time_gaps(const std::int64_t* times, std::size_t n);

}  // namespace velmora::core::engine
