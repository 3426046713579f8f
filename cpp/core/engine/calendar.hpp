// Calendars of time stamps in milliseconds since 1970-01-01 UTC.
//
// A series of business days, months, quarters or years is regular on its calendar but
// not in elapsed time: a weekend lies between Friday and Monday, and months last 28 to
// 31 days.  CalendarTrack finds, online, whether every time stamp seen so far lies on
// one such calendar and most spacings are one step of it; Calendar then counts the steps
// between two time stamps and finds the calendar date nearest any time.
//
// The calendars found:
//   - months by n (quarters n = 3, years n = 12), every stamp on the same day of its
//     month: a day 1 to 28, the last day, the first weekday or the last weekday;
//   - business days by n < 5: five weekdays in a row each week (Monday to Friday, or as
//     the stamps show them: local days seen in UTC, or another working week), the
//     stamps skipping the other two at least once (five business days are a week,
//     which elapsed time steps as well).
//   - with a time zone (zone.hpp), days by n (weeks: n = 7), every stamp at the same
//     local time of day: a day in the zone lasts 23 or 25 hours across a daylight-saving
//     change, which elapsed time does not know.
// Every stamp must lie within two hours of the first one's time of day (so a series at
// local midnight keeps its calendar across daylight-saving changes in UTC).  With a time
// zone the stamps are read on the zone's clock, so the calendar's dates keep the local
// time of day too.  Time stamps less than a day apart, or on no such calendar, have none:
// they step by elapsed time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/zone.hpp"

namespace velmora::core::engine {

class ByteWriter;
class ByteReader;

class Calendar {
public:
    enum class Kind : std::uint8_t { none = 0, business_days = 1, months = 2, days = 3 };
    // Which day of its month a monthly stamp falls on.
    enum Anchor : std::uint8_t {
        day_of_month = 1,   // the origin's day, 1 to 28
        month_end = 2,      // the last day
        first_weekday = 4,  // the first Monday to Friday
        last_weekday = 8,   // the last Monday to Friday
    };

    Calendar() = default;
    // `origin` is the first time stamp on the clock of `zone` (its local time, in
    // milliseconds as if the clock were UTC; the time stamp itself without a zone).
    Calendar(Kind kind, std::int64_t step, Anchor anchor, std::int64_t origin, std::int64_t week_start = 0,
             std::shared_ptr<const TimeZone> zone = nullptr)
        : kind_(kind), step_(step), anchor_(anchor), origin_(origin), week_start_(week_start), zone_(std::move(zone)) {}

    bool known() const { return kind_ != Kind::none; }
    Kind kind() const { return kind_; }
    std::int64_t step() const { return step_; }
    // What one step is, for messages: "3 month(s)".
    std::string unit() const;

    // The index of the calendar date nearest `time` (half way: the later one), counted
    // in steps from the origin (the first time stamp, index 0).
    std::int64_t nearest(std::int64_t time) const;
    // The time stamp of the calendar date `index` steps from the origin.
    std::int64_t date(std::int64_t index) const;

private:
    // On the calendar's clock: the largest index whose date is at or before `clock`, and
    // the date of an index.  A date the zone skipped (a whole day it never had) is no
    // date of the calendar: the indices count the dates that exist.
    std::int64_t floor_index(std::int64_t clock) const;
    std::int64_t clock_date(std::int64_t index) const;
    // The same counting every date, and the indices (so counted) of the skipped ones, in
    // increasing order.
    std::int64_t raw_floor_index(std::int64_t clock) const;
    std::int64_t raw_clock_date(std::int64_t index) const;
    std::vector<std::int64_t> skipped() const;

    Kind kind_ = Kind::none;
    std::int64_t step_ = 0;  // business days or months per step
    Anchor anchor_ = day_of_month;
    std::int64_t origin_ = 0;
    std::int64_t week_start_ = 0;  // business days: the weekday of the first of the five (Monday 0)
    std::shared_ptr<const TimeZone> zone_;
};

// What the time stamps seen so far say about their calendar, kept online.
class CalendarTrack {
public:
    // A track that finds calendars (a new model's).
    CalendarTrack() = default;
    // A track that never finds one: a model restored from bytes that kept no track.
    static CalendarTrack disabled();

    // Records the time stamp `time` after `last` (none before the first: count == 0);
    // `first` is the first time stamp.
    void add(std::int64_t first, std::int64_t last, std::int64_t time, std::uint64_t count);
    // Whether the stamps seen so far may still lie on a calendar (days only with a zone).
    bool viable(bool zoned = false) const { return aligned_ && (anchors_ != 0 || weeks_ != 0 || (zoned && days_)); }
    // The calendar of the stamps seen, once `spacings` of them say it.  The stamps were
    // recorded on the clock of `zone` (when there is one), which alone finds days.
    Calendar calendar(std::int64_t first, std::uint64_t spacings, std::uint64_t needed,
                      const std::shared_ptr<const TimeZone>& zone = nullptr) const;

    void save(ByteWriter& out) const;
    void load(ByteReader& in);
    // Whether a loaded track can be that of `count` stamps from `first` to `last` with
    // `spacings` spacings recorded: stamps on a calendar lie within its range of dates,
    // each calendar's spacings one step long are among those spacings, and its step fits
    // between the first stamp and the last.
    bool holds(std::uint64_t count, std::uint64_t spacings, std::int64_t first, std::int64_t last) const;
    // The spacings in days, which only a model with a time zone uses (and saves).
    void save_days(ByteWriter& out) const;
    void load_days(ByteReader& in);

private:
    std::uint8_t anchors_ = 0xF;      // month anchors every stamp meets
    bool aligned_ = true;             // every stamp near the first one's time of day
    std::int64_t month_gcd_ = 0;      // greatest common divisor of the spacings in months
    std::uint64_t month_single_ = 0;  // spacings of exactly month_gcd_ months
    // Business weeks, one for each weekday they may start on (Monday 0 ... Sunday 6):
    // bit w of weeks_ while every stamp lies in the five days from weekday w, of skips_
    // once some spacing skips the other two; the spacings in such days as for months.
    std::uint8_t weeks_ = 0x7F;
    std::uint8_t skips_ = 0;
    std::int64_t bday_gcd_[7] = {};
    std::uint64_t bday_single_[7] = {};
    // Days: every spacing a whole number of days, of which the greatest common divisor,
    // and how many spacings are that long.
    bool days_ = true;
    std::int64_t day_gcd_ = 0;
    std::uint64_t day_single_ = 0;
};

// The calendar of a whole series of time stamps (in increasing order) as an engine model
// finds it after updates at all of them; none when they lie on none, or are fewer than
// `needed` + 1.
Calendar calendar_of(const std::int64_t* times, std::size_t n, std::uint64_t needed = 3);

}  // namespace velmora::core::engine
