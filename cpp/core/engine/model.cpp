#include "core/engine/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/engine/serial.hpp"
#include "core/engine/value_limit.hpp"
#include "core/numeric/interrupt.hpp"
#include "core/numeric/number_text.hpp"

namespace velmora::core::engine {

namespace {

// The shortest text that reads back as v (1e+300, not 1.0000000000000001e+300).
std::string num(double v) { return numeric::shortest_text(v); }

// Whether a model whose largest value is `largest` takes v (false for NaN).
bool within_limits(double v, double largest) { return v <= largest && v >= -kLargestValue; }

// The refusal of a value that is not finite or lies outside [-kLargestValue, largest];
// `where` names its time stamp or position.  Made only for a value refused, so that the
// check of every update costs two comparisons.
[[noreturn]] void refuse_value(double value, const std::string& where, double largest) {
    if (!std::isfinite(value))
        throw std::invalid_argument("the value " + where + " is " + num(value) +
                                    ": engine models take finite values only");
    const std::string head = "the value " + where + " is " + num(value) + ": ";
    const std::string limits = " values from " + num(-kLargestValue) + " to " + num(largest);
    if (largest == kLargestValue)
        throw std::invalid_argument(head + "engine models take" + limits +
                                    " (beyond, the sums of squares their fits add up overflow)");
    throw std::invalid_argument(head + "this model takes" + limits + " (its values are logarithms ln(v + c), and e^" +
                                num(value) + " lies beyond " + num(kLargestValue) +
                                ", the largest value engine models take)");
}

// Spacings a model must have seen before it spans gaps: fewer say too little about the
// regular one.
constexpr std::uint64_t kSpacingsBeforeGaps = 3;
// The most missing steps one update spans.  A larger gap is no gap in a regular series
// but a different clock; filling it would cost time and memory for nothing.
constexpr double kMaxGapSteps = 1.0e6;

}  // namespace

void SpacingMedian::add(std::int64_t spacing) {
    if (total_ == 0) {
        counts_[spacing] = 1;
        total_ = 1;
        lower_ = spacing;
        below_ = 0;
        return;
    }
    auto at = counts_.find(spacing);
    if (at == counts_.end() && counts_.size() >= kMaxKeys) {
        // Count it as the nearest spacing kept.
        auto up = counts_.lower_bound(spacing);
        if (up == counts_.end()) {
            at = std::prev(up);
        } else if (up == counts_.begin()) {
            at = up;
        } else {
            auto down = std::prev(up);
            at = (spacing - down->first <= up->first - spacing) ? down : up;
        }
        spacing = at->first;
    }
    ++counts_[spacing];
    ++total_;
    if (spacing < lower_) ++below_;
    // The lower middle moves by at most one entry.
    const std::uint64_t rank = (total_ - 1) / 2;
    auto it = counts_.find(lower_);
    while (rank < below_) {
        --it;
        below_ -= it->second;
    }
    while (rank >= below_ + it->second) {
        below_ += it->second;
        ++it;
    }
    lower_ = it->first;
}

double SpacingMedian::median() const {
    if (total_ == 0) return std::numeric_limits<double>::quiet_NaN();
    auto it = counts_.find(lower_);
    const double low = static_cast<double>(lower_);
    if (total_ % 2 == 1 || total_ / 2 < below_ + it->second) return low;
    return 0.5 * (low + static_cast<double>(std::next(it)->first));
}

void SpacingMedian::save(ByteWriter& out) const {
    out.u64(counts_.size());
    for (const auto& [spacing, n] : counts_) {
        out.i64(spacing);
        out.u64(n);
    }
}

void SpacingMedian::load(ByteReader& in) {
    const std::size_t keys = in.count(16);
    if (keys > kMaxKeys) corrupt_bytes();
    SpacingMedian m;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < keys; ++i) {
        std::int64_t spacing = in.i64();
        std::uint64_t n = in.u64();
        if (spacing <= 0 || n == 0 || (i > 0 && spacing <= previous) || m.total_ + n < m.total_) corrupt_bytes();
        previous = spacing;
        m.counts_[spacing] = n;
        m.total_ += n;
    }
    if (m.total_ > 0) {
        const std::uint64_t rank = (m.total_ - 1) / 2;
        auto it = m.counts_.begin();
        while (rank >= m.below_ + it->second) {
            m.below_ += it->second;
            ++it;
        }
        m.lower_ = it->first;
    }
    *this = std::move(m);
}

double TimeTrack::interval() const {
    if (count < 2) return std::numeric_limits<double>::quiet_NaN();
    if (spacings.total() > 0) return spacings.median();
    return (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(count - 1);
}

Calendar TimeTrack::calendar() const {
    return calendar_track.calendar(clock(first), spacings.total(), kSpacingsBeforeGaps, zone);
}

Calendar TimeTrack::calendar_with(std::int64_t time) const {
    if (!calendar_track.viable(zone != nullptr)) return {};
    CalendarTrack with = calendar_track;
    with.add(clock(first), clock(last), clock(time), count);
    return with.calendar(clock(count == 0 ? time : first), spacings.total() + (count > 0 ? 1 : 0), kSpacingsBeforeGaps,
                         zone);
}

double TimeTrack::steps_after_last(double time, const Calendar& cal) const {
    // Times too far out for a calendar's dates are too far for any forecast.
    if (cal.known() && std::fabs(time) < 4.0e18)
        return static_cast<double>(cal.nearest(std::llround(time)) - cal.nearest(last));
    const double step = count >= 2 ? interval() : 1.0;
    return (time - static_cast<double>(last)) / step;
}

void TimeTrack::record(std::int64_t time, double value) {
    calendar_track.add(clock(first), clock(last), clock(time), count);
    if (count == 0) first = time;
    if (count > 0) spacings.add(time - last);
    last = time;
    ++count;
    last_value = value;
    widen(value);
}

void TimeTrack::widen(double value) {
    if (!range_known) return;
    if (count == 1) {  // the first value given
        least = greatest = value;
        return;
    }
    least = std::min(least, value);
    greatest = std::max(greatest, value);
}

bool TimeTrack::within_reach(double f, std::size_t h) const {
    if (!range_known || count == 0) return true;
    // A forecast may leave the range by its whole width a step (a constant series by a
    // rounding error), and where every value lies on one side of zero grow or shrink in
    // magnitude by the ratio of the largest magnitude to the smallest a step: no data
    // justify more.  A series and its mirror image are held alike.
    const double steps = 1.0 + static_cast<double>(h);
    const double width = std::max(greatest - least, 1e-9 * std::max(std::fabs(least), std::fabs(greatest)));
    if (f >= least - width * steps && f <= greatest + width * steps) return true;
    double smallest = least, largest = greatest, magnitude = f;
    if (greatest < 0.0 && f < 0.0) {
        smallest = -greatest;
        largest = -least;
        magnitude = -f;
    } else if (!(least > 0.0 && f > 0.0)) {
        return false;
    }
    const double factor = std::log(largest / smallest) * steps;
    return std::log(magnitude) <= std::log(largest) + factor && std::log(magnitude) >= std::log(smallest) - factor;
}

std::string ForecastModel::describe() const { return kind(); }

void ForecastModel::use_time_zone(std::shared_ptr<const TimeZone> zone) {
    if (times_.count == 0 && !takes_exogenous()) times_.zone = std::move(zone);
}

void ForecastModel::check_value(double) const {}

double ForecastModel::largest_value() const { return kLargestValue; }

void ForecastModel::update(std::int64_t time, double value) {
    if (takes_exogenous())
        throw std::invalid_argument(std::string(kind()) +
                                    " models take target values with exogenous rows: update_model(values, rows)");
    if (!within_limits(value, largest_value())) refuse_value(value, "at time " + std::to_string(time), largest_value());
    check_value(value);
    if (times_.count > 0 && time <= times_.last)
        throw std::invalid_argument("time stamp " + std::to_string(time) + " is not later than the last update " +
                                    std::to_string(times_.last));
    span_gap(time, value);
    absorb(value);
    times_.record(time, value);
}

namespace {
// How many regular steps are missing between the last update and one at `time`, given
// the time stamps seen so far; throws std::invalid_argument for a gap too large to span.
std::size_t missing_steps(const TimeTrack& track, std::int64_t time) {
    if (track.spacings.total() < kSpacingsBeforeGaps) return 0;
    const Calendar cal = track.calendar_with(time);
    const double steps = track.steps_after_last(static_cast<double>(time), cal);
    if (!(steps >= 1.5)) return 0;
    if (steps > kMaxGapSteps + 1.0) {
        const std::string unit = !cal.known() ? num(track.interval()) : cal.unit();
        throw std::invalid_argument("time stamp " + std::to_string(time) + " comes " + num(std::round(steps)) +
                                    " regular steps of " + unit + " after the update at " + std::to_string(track.last) +
                                    "; a gap of more than " + num(kMaxGapSteps) +
                                    " steps is not spanned (reset the model, or give time stamps in coarser units)");
    }
    return static_cast<std::size_t>(std::llround(steps)) - 1;
}
}  // namespace

std::vector<TimeGap> time_gaps(const std::int64_t* times, std::size_t n) {
    std::vector<TimeGap> gaps;
    TimeTrack track;
    for (std::size_t i = 0; i < n; ++i) {
        if (track.count > 0 && times[i] <= track.last) continue;
        if (track.count > 0 && track.spacings.total() >= kSpacingsBeforeGaps) {
            const Calendar cal = track.calendar_with(times[i]);
            const double steps = track.steps_after_last(static_cast<double>(times[i]), cal);
            if (steps >= 1.5) {
                TimeGap gap;
                gap.at = i;
                gap.missing = static_cast<std::size_t>(std::llround(steps)) - 1;
                gap.interval = track.interval();
                if (cal.known()) {
                    gap.unit = cal.unit();
                    gap.first_absent = cal.date(cal.nearest(track.last) + 1);
                } else {
                    gap.first_absent = track.last + static_cast<std::int64_t>(std::llround(gap.interval));
                }
                gaps.push_back(std::move(gap));
            }
        }
        track.record(times[i], 0.0);
    }
    return gaps;
}

void ForecastModel::span_gap(std::int64_t time, double value) {
    if (times_.count == 0) return;
    const std::size_t missing = missing_steps(times_, time);
    const double from = times_.last_value;
    for (std::size_t j = 1; j <= missing; ++j) {
        numeric::check_interrupt();
        // The model's own one-step forecast, so the missing step teaches it nothing; before
        // start-up (or where the forecast is not a value the model takes) the straight
        // line between the observations on either side of the gap.  A forecast beyond the
        // values the model takes, or out of reach of those given, is none.
        double fill = std::numeric_limits<double>::quiet_NaN();
        if (initialized()) fill = forecast_steps(1);
        if (!within_limits(fill, largest_value()) || !times_.within_reach(fill, j))
            fill = std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(fill)) {
            try {
                check_value(fill);
            } catch (const std::invalid_argument&) {
                fill = std::numeric_limits<double>::quiet_NaN();
            }
        }
        if (!std::isfinite(fill))
            fill = from + (value - from) * static_cast<double>(j) / static_cast<double>(missing + 1);
        absorb(fill);
    }
}

void ForecastModel::update(const std::int64_t* times, const double* values, std::size_t n) {
    if (takes_exogenous())
        throw std::invalid_argument(std::string(kind()) +
                                    " models take target values with exogenous rows: update_model(values, rows)");
    // The whole batch is checked before the first value is absorbed, so a bad entry
    // leaves the model as it was.
    const double largest = largest_value();
    for (std::size_t i = 0; i < n; ++i) {
        if (!within_limits(values[i], largest)) refuse_value(values[i], "at time " + std::to_string(times[i]), largest);
        check_value(values[i]);
        bool after_model = times_.count == 0 || times[i] > times_.last;
        bool after_prev = i == 0 || times[i] > times[i - 1];
        if (!after_model || !after_prev)
            throw std::invalid_argument("time stamp " + std::to_string(times[i]) + " is not later than " +
                                        (after_prev ? "the last update " + std::to_string(times_.last)
                                                    : "the one before it, " + std::to_string(times[i - 1])));
    }
    // Gaps too large to span, found on the spacings the batch will have produced by then.
    std::size_t missing = 0;
    if (n > 0) {
        TimeTrack track = times_;
        for (std::size_t i = 0; i < n; ++i) {
            if (track.count > 0) missing += missing_steps(track, times[i]);
            track.record(times[i], values[i]);
        }
    }
    // A batch without gaps is absorbed as given (the steps of a gap are the model's own
    // forecasts, asked on the way); the kind hears of it first.
    struct BatchScope {
        ForecastModel* model = nullptr;
        ~BatchScope() {
            if (model) model->absorbing_batch(nullptr, 0);
        }
    } scope;
    if (missing == 0 && n > 1) {
        absorbing_batch(values, n);
        scope.model = this;
    }
    for (std::size_t i = 0; i < n; ++i) {
        numeric::check_interrupt();
        update(times[i], values[i]);
    }
}

void ForecastModel::absorbing_batch(const double*, std::size_t) {}

void ForecastModel::update_exogenous(const double* values, std::size_t n, const double* rows, std::size_t width) {
    if (!takes_exogenous())
        throw std::invalid_argument(
            std::string(kind()) + " models take time stamps: update_model(time, value) or update_model(times, values)");
    // Exogenous models see no time stamps: their time is the running observation count.
    const double largest = largest_value();
    for (std::size_t i = 0; i < n; ++i) {
        if (!within_limits(values[i], largest))
            refuse_value(values[i],
                         "at position " + std::to_string(i) + " (time stamp " + std::to_string(times_.count + i) + ")",
                         largest);
        check_value(values[i]);
    }
    if (rows)
        for (std::size_t i = 0; i < n * width; ++i)
            if (!within_limits(rows[i], kLargestValue))
                refuse_value(rows[i],
                             "in exogenous row " + std::to_string(i / width) + " (time stamp " +
                                 std::to_string(times_.count + i / width) + "), column " + std::to_string(i % width),
                             kLargestValue);
    if (n == 0) return;
    absorb_exogenous(values, n, rows, width);
    if (times_.count == 0) times_.first = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ++times_.count;
        times_.widen(values[i]);
    }
    times_.last = static_cast<std::int64_t>(times_.count) - 1;
    times_.last_value = values[n - 1];
}

void ForecastModel::absorb_exogenous(const double*, std::size_t, const double*, std::size_t) {
    throw std::invalid_argument(std::string(kind()) + " models take no exogenous rows");
}

double ForecastModel::forecast_exogenous(std::size_t h, const double*, std::size_t) const { return forecast_steps(h); }

double ForecastModel::fallback_forecast(std::size_t) const { return std::numeric_limits<double>::quiet_NaN(); }

void ForecastModel::reset() {
    reset_state();
    times_ = TimeTrack{};
}

double ForecastModel::sound_or_fallback(double f, std::size_t h, bool exogenous) const {
    // Forecasts with exogenous rows follow the rows, which may lie anywhere.
    auto sound = [&](double v) { return std::isfinite(v) && (exogenous || times_.within_reach(v, h)); };
    if (sound(f)) return f;
    f = fallback_forecast(h);
    if (sound(f)) return f;
    return times_.last_value;
}

namespace {
[[noreturn]] void not_ready(const ForecastModel& m, std::uint64_t have, std::uint64_t need,
                            const std::string& setting) {
    throw std::runtime_error(std::string(m.kind()) + " model is not initialized: it has " + std::to_string(have) +
                             " observations and needs " + std::to_string(need) +
                             (setting.empty() ? std::string() : " (" + setting + ")"));
}
}  // namespace

double ForecastModel::forecast_at(double time) const {
    if (takes_exogenous())
        throw std::invalid_argument(std::string(kind()) + " models forecast with forecast_ahead(steps, exogenous_row)");
    if (!initialized()) not_ready(*this, times_.count, observations_needed(), start_up_setting());
    if (!std::isfinite(time)) throw std::invalid_argument("forecast time " + num(time) + " is not finite");
    double steps = times_.steps_after_last(time, times_.calendar());
    if (steps < -0.5)
        throw std::invalid_argument("cannot forecast at time " + num(time) + ": it is before the last update " +
                                    std::to_string(times_.last));
    if (steps > 1.0e9) throw std::invalid_argument("forecast time " + num(time) + " is too far ahead");
    std::size_t h = static_cast<std::size_t>(std::llround(steps));
    return sound_or_fallback(forecast_steps(h), h);
}

double ForecastModel::time_ahead(std::int64_t steps) const {
    if (takes_exogenous())
        throw std::invalid_argument(std::string(kind()) + " models see no time stamps, only observation counts");
    if (times_.count == 0) throw std::runtime_error(std::string(kind()) + " model has no time stamps yet");
    if (steps < 0 || steps > 1000000000)
        throw std::invalid_argument("time_ahead needs 0 <= steps <= 1e9, got " + std::to_string(steps));
    const Calendar cal = times_.calendar();
    if (cal.known()) {
        // Dates past the range of time stamps (months by the thousand, a billion times).
        if (static_cast<double>(steps) * static_cast<double>(cal.step()) > 1.0e8)
            throw std::invalid_argument("time_ahead: " + std::to_string(steps) + " steps of " + cal.unit() +
                                        " are too far ahead");
        const double t = static_cast<double>(cal.date(cal.nearest(times_.last) + steps));
        // The last update itself may lie off the calendar's time of day (local midnight
        // in UTC across a daylight-saving change): it stays what it was.
        return steps == 0 ? static_cast<double>(times_.last) : t;
    }
    const double step = times_.count >= 2 ? times_.interval() : 1.0;
    return static_cast<double>(times_.last) + static_cast<double>(steps) * step;
}

double ForecastModel::forecast_ahead(std::int64_t steps, const double* row, std::size_t width) const {
    if (steps < 1) throw std::invalid_argument("forecast_ahead needs steps >= 1, got " + std::to_string(steps));
    if (steps > 1000000000) throw std::invalid_argument("forecast_ahead: too many steps");
    if (!initialized()) not_ready(*this, times_.count, observations_needed(), start_up_setting());
    if (row)
        for (std::size_t i = 0; i < width; ++i)
            if (!within_limits(row[i], kLargestValue))
                refuse_value(row[i], "in the exogenous row, column " + std::to_string(i), kLargestValue);
    std::size_t h = static_cast<std::size_t>(steps);
    double f = takes_exogenous() ? forecast_exogenous(h, row, width) : forecast_steps(h);
    return sound_or_fallback(f, h, takes_exogenous());
}

void ForecastModel::forecast_path(std::size_t h, double* out) const {
    if (takes_exogenous())
        throw std::invalid_argument(std::string(kind()) + " models forecast with forecast_ahead(steps, exogenous_row)");
    if (h < 1 || h > 1000000000) throw std::invalid_argument("forecast_path needs 1 <= steps <= 1e9");
    if (!initialized()) not_ready(*this, times_.count, observations_needed(), start_up_setting());
    forecast_steps_path(h, out);
    for (std::size_t k = 1; k <= h; ++k) out[k - 1] = sound_or_fallback(out[k - 1], k);
}

void ForecastModel::judged_path(std::size_t h, double* out) const {
    enter_judging();
    try {
        forecast_path(h, out);
    } catch (...) {
        leave_judging(true);
        throw;
    }
    leave_judging(false);
}

void ForecastModel::forecast_steps_path(std::size_t h, double* out) const {
    for (std::size_t k = 1; k <= h; ++k) {
        numeric::check_interrupt();
        out[k - 1] = forecast_steps(k);
    }
}

namespace {
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}
}  // namespace

std::size_t ForecastModel::forecast_work(std::int64_t steps) const {
    if (!initialized()) return 0;
    return saturating_add(pending_work(), steps > 0 ? static_cast<std::size_t>(steps) : 0);
}

std::size_t ForecastModel::forecast_at_work(double time) const {
    if (!initialized() || !std::isfinite(time)) return 0;
    const double steps = times_.steps_after_last(time, times_.calendar());
    if (!(steps > 0.0)) return pending_work();
    return forecast_work(static_cast<std::int64_t>(std::min(steps, 2.0e9)));
}

std::size_t ForecastModel::update_work(std::int64_t time) const {
    std::size_t missing = 0;
    if (times_.count > 0 && time > times_.last) {
        try {
            missing = missing_steps(times_, time);
        } catch (const std::invalid_argument&) {
            return 0;  // refused before any work
        }
    }
    // Each missing step is the model's own forecast, absorbed.
    const std::size_t per_step = missing > 0 ? saturating_add(absorb_work(), 1) : absorb_work();
    const std::size_t steps = missing + 1;
    const std::size_t work = per_step > std::numeric_limits<std::size_t>::max() / steps
                                 ? std::numeric_limits<std::size_t>::max()
                                 : per_step * steps;
    return missing > 0 ? saturating_add(work, pending_work()) : work;
}

std::unique_ptr<ForecastModel> ForecastModel::clone() const { return clone_model(); }

namespace {
constexpr char kMagic[4] = {'V', 'S', 'K', 'O'};
}  // namespace

std::string ForecastModel::serialise(std::vector<ByteField>* fields) const {
    ByteWriter out(fields);
    out.raw(kMagic, 4);
    out.u32(kModelBytesFormat);
    out.text(kind());
    out.i64(times_.first);
    out.i64(times_.last);
    out.u64(times_.count);
    out.f64(times_.last_value);
    times_.spacings.save(out);
    times_.calendar_track.save(out);
    out.boolean(times_.zone != nullptr);
    if (times_.zone) {
        out.text(times_.zone->name());
        out.text(times_.zone->tzif());
        times_.calendar_track.save_days(out);
    }
    out.boolean(times_.range_known);
    out.f64(times_.range_known ? times_.least : 0.0);
    out.f64(times_.range_known ? times_.greatest : 0.0);
    save_state(out);
    out.u32(crc32(out.bytes().data(), out.bytes().size()));
    return out.take();
}

void ForecastModel::load(ByteReader& in, std::uint32_t format) {
    TimeTrack t;
    t.first = in.i64();
    t.last = in.i64();
    t.count = in.u64();
    t.last_value = in.finite();  // an observation, the forecast of last resort
    if (format >= 2) t.spacings.load(in);
    t.calendar_track = format >= 3 ? CalendarTrack() : CalendarTrack::disabled();
    if (format >= 3) t.calendar_track.load(in);
    if (format >= 4 && in.boolean()) {
        std::string name = in.text();
        std::string tzif = in.text();
        try {
            t.zone = std::make_shared<const TimeZone>(std::move(name), std::move(tzif));
        } catch (const std::invalid_argument&) {
            corrupt_bytes("no time zone");
        }
        t.calendar_track.load_days(in);
    }
    // Bytes of format 6 carry the range of the values given (unless they came from older
    // bytes themselves); a model from older ones does not know it.
    t.range_known = t.count == 0;
    if (format >= 6) {
        t.range_known = in.boolean();
        t.least = in.finite();
        t.greatest = in.finite();
        const bool held = !t.range_known || t.count == 0
                              ? t.least == 0.0 && t.greatest == 0.0
                              : t.least <= t.last_value && t.last_value <= t.greatest && within_value_limit(t.least) &&
                                    within_value_limit(t.greatest);
        if (!held || (t.count == 0 && !t.range_known)) corrupt_bytes("inconsistent range of values");
    }
    // Time stamps grow by at least one a step, and each update after the first adds a
    // spacing: the count is held to the span of the time stamps.
    const bool sound =
        t.count == 0 ? t.first == 0 && t.last == -1 && t.spacings.total() == 0
                     : t.last >= t.first &&
                           static_cast<std::uint64_t>(t.last) - static_cast<std::uint64_t>(t.first) >= t.count - 1 &&
                           t.spacings.total() <= t.count - 1;
    if (!sound) corrupt_bytes("inconsistent time stamps");
    if (!t.calendar_track.holds(t.count, t.spacings.total(), t.first, t.last)) corrupt_bytes("inconsistent calendar");
    load_state(in);
    times_ = t;
}

}  // namespace velmora::core::engine
