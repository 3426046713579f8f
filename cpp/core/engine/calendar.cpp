#include "core/engine/calendar.hpp"

#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/civil.hpp"
#include "core/engine/serial.hpp"

namespace velmora::core::engine {

namespace {

constexpr std::int64_t kDay = 86'400'000;
// How far a stamp may lie from the first one's time of day and still be on its day.
constexpr std::int64_t kSlack = 2 * 3'600'000;
constexpr std::int64_t kFarthest = 4'000'000'000'000'000'000;

std::int64_t month_index(const Civil& c) { return 12 * c.year + c.month - 1; }

// Monday 0 ... Sunday 6 (1970-01-01 was a Thursday).
std::int64_t weekday(std::int64_t day) { return floor_mod(day + 3, 7); }

// Business days of a week starting on weekday `start` (Monday 0): the index of such a
// day, counted from the week of 1969-12-29, and back.
std::int64_t business_index(std::int64_t day, std::int64_t start) {
    return 5 * floor_div(day - start + 3, 7) + weekday(day - start);
}
std::int64_t business_day(std::int64_t index, std::int64_t start) {
    return 7 * floor_div(index, 5) + floor_mod(index, 5) - 3 + start;
}

// The day a time stamp falls on, taking `time_of_day` as the time of each day's stamp:
// the day whose stamp is nearest, and how far from it.
struct DayOf {
    std::int64_t day, offset;
};

DayOf day_of(std::int64_t time, std::int64_t time_of_day) {
    std::int64_t day = floor_div(time, kDay);
    std::int64_t offset = (time - day * kDay) - time_of_day;
    if (offset >= kDay / 2) {
        ++day;
        offset -= kDay;
    } else if (offset < -kDay / 2) {
        --day;
        offset += kDay;
    }
    return {day, offset};
}

// The last day whose stamp (at `time_of_day`) is at or before `time`.
std::int64_t day_at_or_before(std::int64_t time, std::int64_t time_of_day) {
    std::int64_t day = floor_div(time, kDay);
    if (time - day * kDay < time_of_day) --day;
    return day;
}

// The day of the month `index` (12 * year + month - 1) that `anchor` picks.
std::int64_t anchored_day(std::int64_t index, Calendar::Anchor anchor, std::int64_t day_of_month) {
    const std::int64_t year = floor_div(index, 12), month = index - 12 * year + 1;
    const std::int64_t first = days_from_civil(year, month, 1);
    const std::int64_t last = first + days_in_month(year, month) - 1;
    switch (anchor) {
        case Calendar::day_of_month: return first + day_of_month - 1;
        case Calendar::month_end: return last;
        case Calendar::first_weekday: return weekday(first) < 5 ? first : first + (7 - weekday(first));
        case Calendar::last_weekday: return weekday(last) < 5 ? last : last - (weekday(last) - 4);
    }
    return first;
}

// The anchors a date meets; `day_of_month` is the first stamp's day of its month.
std::uint8_t anchors_of(std::int64_t day, std::int64_t day_of_month) {
    const Civil c = civil_from_days(day);
    const std::int64_t index = month_index(c);
    std::uint8_t mask = 0;
    if (day_of_month <= 28 && c.day == day_of_month) mask |= Calendar::day_of_month;
    for (Calendar::Anchor a : {Calendar::month_end, Calendar::first_weekday, Calendar::last_weekday})
        if (anchored_day(index, a, 1) == day) mask |= a;
    return mask;
}

// Adds a spacing to a running greatest common divisor and the count of spacings equal
// to it (spacings equal to an older, larger divisor are none of the new one's).
void add_spacing(std::int64_t spacing, std::int64_t& gcd, std::uint64_t& single) {
    const std::int64_t g = gcd == 0 ? spacing : std::gcd(gcd, spacing);
    if (g != gcd) single = 0;
    gcd = g;
    if (spacing == g) ++single;
}

}  // namespace

// ------------------------------------------------------------------ Calendar

std::string Calendar::unit() const {
    const char* name = kind_ == Kind::months ? " month(s)" : kind_ == Kind::days ? " day(s)" : " business day(s)";
    return std::to_string(step_) + name;
}

std::int64_t Calendar::raw_floor_index(std::int64_t clock) const {
    const std::int64_t time_of_day = floor_mod(origin_, kDay);
    const std::int64_t day = day_at_or_before(clock, time_of_day);
    const std::int64_t origin_day = floor_div(origin_, kDay);
    std::int64_t index = 0;
    if (kind_ == Kind::business_days) {
        // A weekend day belongs after the last business day before it.
        const std::int64_t wd = weekday(day - week_start_);
        const std::int64_t b = business_index(wd < 5 ? day : day - (wd - 4), week_start_);
        index = floor_div(b - business_index(origin_day, week_start_), step_);
    } else if (kind_ == Kind::days) {
        index = floor_div(day - origin_day, step_);
    } else {
        const std::int64_t months = month_index(civil_from_days(day)) - month_index(civil_from_days(origin_day));
        index = floor_div(months, step_);
        if (raw_clock_date(index) > clock) --index;
    }
    return index;
}

std::int64_t Calendar::raw_clock_date(std::int64_t index) const {
    const std::int64_t time_of_day = floor_mod(origin_, kDay);
    const std::int64_t origin_day = floor_div(origin_, kDay);
    std::int64_t day = origin_day;
    if (kind_ == Kind::business_days) {
        day = business_day(business_index(origin_day, week_start_) + index * step_, week_start_);
    } else if (kind_ == Kind::days) {
        day = origin_day + index * step_;
    } else if (kind_ == Kind::months) {
        const Civil o = civil_from_days(origin_day);
        day = anchored_day(month_index(o) + index * step_, anchor_, o.day);
    }
    return day * kDay + time_of_day;
}

std::vector<std::int64_t> Calendar::skipped() const {
    std::vector<std::int64_t> out;
    if (!zone_) return out;
    for (const auto& [from, to] : zone_->skipped_days()) {
        // The dates in [from, to): a day or two of them at most.
        for (std::int64_t j = raw_floor_index(from - 1) + 1; raw_clock_date(j) < to; ++j)
            if (j != 0) out.push_back(j);  // the origin is a stamp seen: it exists
    }
    return out;
}

std::int64_t Calendar::clock_date(std::int64_t index) const {
    const std::vector<std::int64_t> skipped = this->skipped();
    // The index-th date that exists: past each skipped one between the origin and it.
    std::int64_t j = index;
    if (index > 0) {
        for (std::int64_t s : skipped)
            if (s > 0 && s <= j) ++j;
    } else if (index < 0) {
        for (auto it = skipped.rbegin(); it != skipped.rend(); ++it)
            if (*it < 0 && *it >= j) --j;
    }
    return raw_clock_date(j);
}

std::int64_t Calendar::floor_index(std::int64_t clock) const {
    const std::int64_t j = raw_floor_index(clock);
    // Less the skipped dates between the origin and it (a skipped one itself counts as
    // the date that exists before it).
    std::int64_t index = j;
    for (std::int64_t s : skipped()) {
        if (j >= 0 && s > 0 && s <= j) --index;
        if (j < 0 && s < 0 && s > j) ++index;
    }
    return index;
}

std::int64_t Calendar::date(std::int64_t index) const {
    const std::int64_t clock = clock_date(index);
    return zone_ ? zone_->utc(clock) : clock;
}

std::int64_t Calendar::nearest(std::int64_t time) const {
    const std::int64_t i = floor_index(zone_ ? zone_->local(time) : time);
    const std::int64_t before = time - date(i), after = date(i + 1) - time;
    return before < after ? i : i + 1;
}

// ------------------------------------------------------------------ CalendarTrack

CalendarTrack CalendarTrack::disabled() {
    CalendarTrack t;
    t.anchors_ = t.weeks_ = 0;
    t.aligned_ = false;
    return t;
}

void CalendarTrack::add(std::int64_t first, std::int64_t last, std::int64_t time, std::uint64_t count) {
    if (!aligned_ || (anchors_ == 0 && weeks_ == 0 && !days_)) return;
    if (count == 0) first = time;
    const std::int64_t time_of_day = floor_mod(first, kDay);
    const DayOf at = day_of(time, time_of_day);
    // Past about 126 million years from 1970 the calendar's dates would leave the range
    // of time stamps: such stamps step by elapsed time.
    if (std::llabs(at.offset) > kSlack || time > kFarthest || time < -kFarthest) {
        aligned_ = false;
        return;
    }
    if (anchors_ != 0) anchors_ &= anchors_of(at.day, civil_from_days(floor_div(first, kDay)).day);
    // Weekday w of the week starting on weekday s is weekday(day - s).
    const std::int64_t wd = weekday(at.day);
    for (std::int64_t w = 0; w < 7; ++w)
        if (floor_mod(wd - w, 7) >= 5) weeks_ &= static_cast<std::uint8_t>(~(1u << w));
    if (count == 0) return;
    const std::int64_t before = day_of(last, time_of_day).day;
    if (anchors_ != 0) {
        const std::int64_t months = month_index(civil_from_days(at.day)) - month_index(civil_from_days(before));
        if (months < 1)
            anchors_ = 0;
        else
            add_spacing(months, month_gcd_, month_single_);
    }
    if (days_) {
        const std::int64_t days = at.day - before;
        if (days < 1)
            days_ = false;
        else
            add_spacing(days, day_gcd_, day_single_);
    }
    for (std::int64_t w = 0; w < 7; ++w) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << w);
        if (!(weeks_ & bit)) continue;
        const std::int64_t days = business_index(at.day, w) - business_index(before, w);
        if (days < 1) {
            weeks_ &= static_cast<std::uint8_t>(~bit);
            continue;
        }
        add_spacing(days, bday_gcd_[w], bday_single_[w]);
        if (at.day - before != days) skips_ |= bit;
    }
}

Calendar CalendarTrack::calendar(std::int64_t first, std::uint64_t spacings, std::uint64_t needed,
                                 const std::shared_ptr<const TimeZone>& zone) const {
    if (!aligned_ || spacings < needed || spacings == 0) return {};
    // Most spacings one step: a gap here and there is missing steps, not the calendar.
    if (anchors_ != 0 && month_gcd_ >= 1 && 2 * month_single_ > spacings) {
        Calendar::Anchor anchor = Calendar::day_of_month;
        for (Calendar::Anchor a :
             {Calendar::day_of_month, Calendar::month_end, Calendar::first_weekday, Calendar::last_weekday})
            if (anchors_ & a) {
                anchor = a;
                break;
            }
        return Calendar(Calendar::Kind::months, month_gcd_, anchor, first, 0, zone);
    }
    // Monday to Friday first, then the weeks starting nearest to it.
    for (std::int64_t w : {0, 6, 1, 5, 2, 4, 3}) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << w);
        if ((weeks_ & skips_ & bit) && bday_gcd_[w] >= 1 && bday_gcd_[w] < 5 && 2 * bday_single_[w] > spacings)
            return Calendar(Calendar::Kind::business_days, bday_gcd_[w], Calendar::day_of_month, first, w, zone);
    }
    // Days by n: elapsed time steps them as well where the clock has no daylight saving.
    if (zone && days_ && day_gcd_ >= 1 && 2 * day_single_ > spacings)
        return Calendar(Calendar::Kind::days, day_gcd_, Calendar::day_of_month, first, 0, zone);
    return {};
}

void CalendarTrack::save(ByteWriter& out) const {
    out.u8(anchors_);
    out.boolean(aligned_);
    out.i64(month_gcd_);
    out.u64(month_single_);
    out.u8(weeks_);
    out.u8(skips_);
    for (std::size_t w = 0; w < 7; ++w) {
        out.i64(bday_gcd_[w]);
        out.u64(bday_single_[w]);
    }
}

void CalendarTrack::save_days(ByteWriter& out) const {
    out.boolean(days_);
    out.i64(day_gcd_);
    out.u64(day_single_);
}

void CalendarTrack::load_days(ByteReader& in) {
    const bool days = in.boolean();
    // Stamps within kFarthest lie less than 2 * kFarthest / kDay days apart.
    const std::int64_t gcd = in.i64_in(0, 2 * kFarthest / kDay);
    const std::uint64_t single = in.u64();
    days_ = days;
    day_gcd_ = gcd;
    day_single_ = single;
}

void CalendarTrack::load(ByteReader& in) {
    CalendarTrack t;
    t.anchors_ = in.u8();
    t.aligned_ = in.boolean();
    // Stamps within kFarthest lie less than 4e9 months apart.
    t.month_gcd_ = in.i64_in(0, 4'000'000'000 - 1);
    t.month_single_ = in.u64();
    t.weeks_ = in.u8();
    t.skips_ = in.u8();
    bool sound = t.anchors_ <= 0xF && t.weeks_ <= 0x7F && t.skips_ <= 0x7F;
    for (std::size_t w = 0; w < 7; ++w) {
        t.bday_gcd_[w] = in.i64_in(0, 2 * kFarthest / kDay);
        t.bday_single_[w] = in.u64();
    }
    if (!sound) corrupt_bytes();
    *this = t;
}

bool CalendarTrack::holds(std::uint64_t count, std::uint64_t spacings, std::int64_t first, std::int64_t last) const {
    // (the stamps in UTC; a zone's clock is less than two days off)
    constexpr std::int64_t kFar = kFarthest + 2 * kDay;
    if (count > 0 && aligned_ && (first < -kFar || first > kFar || last < -kFar || last > kFar)) return false;
    const double span = count == 0 ? 0.0 : static_cast<double>(last) - static_cast<double>(first);
    // A greatest common divisor is that of the spacings seen (none: 0), and the spacings
    // as long as it are among them and fit in the span together.
    auto fits = [&](std::int64_t gcd, std::uint64_t single, std::int64_t unit) {
        if (single > spacings) return false;
        if (single == 0) return true;
        // A spacing of k units spans more than k - 2 of them (each stamp within half a day
        // of its day); the zone's clock may gain a day on the span.
        return gcd >= 1 && static_cast<double>(gcd) * static_cast<double>(single) <=
                               span / static_cast<double>(unit) + 2.0 * static_cast<double>(spacings) + 2.0;
    };
    constexpr std::int64_t kShortestMonth = 28 * kDay;
    bool sound = fits(month_gcd_, month_single_, kShortestMonth) && fits(day_gcd_, day_single_, kDay);
    // Business days are no more than the days they span.
    for (std::size_t w = 0; w < 7; ++w) sound = sound && fits(bday_gcd_[w], bday_single_[w], kDay);
    return sound;
}

Calendar calendar_of(const std::int64_t* times, std::size_t n, std::uint64_t needed) {
    if (n == 0) return {};
    CalendarTrack track;
    for (std::size_t i = 0; i < n; ++i) track.add(times[0], i > 0 ? times[i - 1] : times[0], times[i], i);
    return track.calendar(times[0], n - 1, needed);
}

}  // namespace velmora::core::engine
