/*
 * Turns the bytes of a compiled zone file into a table of transitions with their offsets, plus the
 * yearly rule of the footer when there is one. The constructor does the parsing and throws when a
 * check fails; the queries after it are const and read what it stored. offset_at is their base: it
 * searches the table before the last transition and uses the rule from there on, and utc and
 * changes_since call it. The table and the rule are in seconds, while the public calls take
 * milliseconds.
 */
#include "core/engine/zone.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "core/engine/civil.hpp"

namespace velmora::core::engine {

namespace {

[[noreturn]] void not_a_zone(const std::string& name, const std::string& why) {
    throw std::invalid_argument("time zone " + name + ": its tz database file is " + why);
}

// Big-endian fields of a TZif file.
class Reader {
public:
    // Keeps references, so both strings must outlive the reader; the constructor passes the
    // members it has already initialised.
    Reader(const std::string& s, const std::string& name) : s_(s), name_(name) {}
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        // The cast to unsigned char stops bytes from 0x80 up from sign-extending into the higher
        // bits: 00 00 0E 10 reads as 3600.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s_[at_++]);
        return v;
    }
    std::int64_t i64() {
        need(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s_[at_++]);
        return static_cast<std::int64_t>(v);
    }
    std::uint8_t u8() {
        need(1);
        return static_cast<unsigned char>(s_[at_++]);
    }
    void skip(std::size_t n) {
        need(n);
        at_ += n;
    }
    std::size_t at() const { return at_; }
    void need(std::size_t n) const {
        // at_ never passes the size, because each advance is checked first, so the subtraction
        // cannot wrap; at_ + n could for a huge n.
        if (s_.size() - at_ < n) not_a_zone(name_, "truncated");
    }

private:
    const std::string& s_;
    const std::string& name_;
    std::size_t at_ = 0;
};

struct Header {
    char version = 0;
    std::uint32_t isut = 0, isstd = 0, leap = 0, times = 0, types = 0, chars = 0;
};

Header header(Reader& in, const std::string& s, const std::string& name) {
    // 44 bytes are the 20 skipped below plus six 4-byte counts; checking them first keeps the
    // direct reads of s in range.
    in.need(44);
    if (s.compare(in.at(), 4, "TZif") != 0) not_a_zone(name, "not a TZif file");
    Header h;
    h.version = s[in.at() + 4];
    in.skip(20);
    h.isut = in.u32();
    h.isstd = in.u32();
    h.leap = in.u32();
    h.times = in.u32();
    h.types = in.u32();
    h.chars = in.u32();
    // A transition names its type in one byte, hence at most 256 types; at least one is needed for
    // the initial offset.
    if (h.types == 0 || h.types > 256 || h.times > 1'000'000) not_a_zone(name, "corrupt");
    return h;
}

// ------------------------------------------------------------------ POSIX TZ strings

struct Cursor {
    const std::string& s;
    std::size_t i = 0;
    bool end() const { return i >= s.size(); }
    // Gives '\0' at the end, which is no digit, letter or separator, so the parsers can test the
    // next character without a bounds check.
    char peek() const { return end() ? '\0' : s[i]; }
};

// Steps over a name without keeping it: either <...>, which may hold digits and signs, or at least
// three bare letters. After a failure the cursor may have moved.
bool zone_abbreviation(Cursor& c) {
    if (c.peek() == '<') {
        const std::size_t close = c.s.find('>', c.i);
        if (close == std::string::npos) return false;
        c.i = close + 1;
        return true;
    }
    const std::size_t from = c.i;
    while (!c.end() && std::isalpha(static_cast<unsigned char>(c.peek()))) ++c.i;
    return c.i - from >= 3;
}

// [+-]hh[:mm[:ss]] as seconds.
bool clock_seconds(Cursor& c, std::int32_t& out) {
    int sign = 1;
    if (c.peek() == '+' || c.peek() == '-') sign = c.s[c.i++] == '-' ? -1 : 1;
    std::int32_t parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (c.peek() != ':') break;
            ++c.i;
        }
        if (!std::isdigit(static_cast<unsigned char>(c.peek()))) return false;
        // Stops after four significant digits, so a part is at most 9999 and the sum in seconds
        // fits 32 bits.
        std::int32_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(c.peek())) && v < 1000) v = 10 * v + (c.s[c.i++] - '0');
        parts[k] = v;
    }
    // The sign covers the minutes and seconds too: -3:30 is -(10800 + 1800) = -12600.
    out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

bool number(Cursor& c, int& out) {
    if (!std::isdigit(static_cast<unsigned char>(c.peek()))) return false;
    out = 0;
    while (std::isdigit(static_cast<unsigned char>(c.peek())) && out < 10000) out = 10 * out + (c.s[c.i++] - '0');
    return true;
}

}  // namespace

TimeZone::TimeZone(std::string name, std::string tzif) : name_(std::move(name)), tzif_(std::move(tzif)) {
    Reader in(tzif_, name_);
    Header h = header(in, tzif_, name_);
    std::size_t time_size = 4;
    if (h.version >= '2') {
        // Skip the 32-bit block; the 64-bit one follows with its own header.
        in.skip(static_cast<std::size_t>(h.times) * 5 + h.types * 6 + h.chars + h.leap * 8 + h.isstd + h.isut);
        h = header(in, tzif_, name_);
        time_size = 8;
    }
    // Checked before the tables are sized, so a short file that claims many transitions is refused
    // before memory is taken for them.
    in.need(static_cast<std::size_t>(h.times) * (time_size + 1) + h.types * 6);
    transitions_.resize(h.times);
    // The cast to a signed 32-bit value keeps times before 1970 negative in the short format.
    for (auto& t : transitions_) t = time_size == 8 ? in.i64() : static_cast<std::int32_t>(in.u32());
    std::vector<std::uint8_t> index(h.times);
    for (auto& i : index) i = in.u8();
    std::vector<std::int32_t> type_offsets(h.types);
    for (auto& o : type_offsets) {
        o = static_cast<std::int32_t>(in.u32());
        // Passes over the two bytes that end a 6-byte type record; only the offset is used here.
        in.skip(2);
        if (o <= -26 * 3600 || o >= 26 * 3600) not_a_zone(name_, "corrupt");
    }
    offsets_.resize(h.times);
    for (std::size_t k = 0; k < h.times; ++k) {
        // The times must strictly increase, since the lookups binary-search them, and a type index
        // must lie inside the table before it is used.
        if (index[k] >= h.types || (k > 0 && transitions_[k] <= transitions_[k - 1])) not_a_zone(name_, "corrupt");
        offsets_[k] = type_offsets[index[k]];
    }
    initial_ = type_offsets[0];
    // Days skipped by the listed changes (a footer's daylight saving moves the clock by
    // an hour or so, never by a day).
    for (std::size_t k = 0; k < h.times; ++k) {
        const std::int64_t before = k == 0 ? initial_ : offsets_[k - 1];
        // With an offset going from -10 h to +14 h the difference is exactly 86400, so one whole
        // local day is recorded; both ends are the same instant read on the old and the new clock.
        if (offsets_[k] - before >= 86400)
            skipped_days_.emplace_back((transitions_[k] + before) * 1000, (transitions_[k] + offsets_[k]) * 1000);
    }
    if (time_size == 4) return;
    in.skip(h.chars + static_cast<std::size_t>(h.leap) * 12 + h.isstd + h.isut);
    // The footer: "\n" TZ string "\n".
    const std::size_t open = in.at();
    // Without a footer, or with an empty one, has_rule_ stays false and the last listed offset
    // holds from then on.
    if (open >= tzif_.size() || tzif_[open] != '\n') return;
    const std::size_t close = tzif_.find('\n', open + 1);
    if (close == std::string::npos || close == open + 1) return;
    const std::string rule = tzif_.substr(open + 1, close - open - 1);
    Cursor c{rule};
    std::int32_t posix = 0;
    if (!zone_abbreviation(c) || !clock_seconds(c, posix)) not_a_zone(name_, "corrupt (its rule " + rule + ")");
    // For CET-1 the parsed value is -3600, so the offset becomes +3600.
    std_offset_ = -posix;  // POSIX counts hours west of Greenwich
    has_rule_ = true;
    if (c.end()) return;
    if (!zone_abbreviation(c)) not_a_zone(name_, "corrupt (its rule " + rule + ")");
    dst_ = true;
    // Daylight time is one hour ahead of standard unless the rule gives its own offset next.
    dst_offset_ = std_offset_ + 3600;
    if (c.peek() != ',' && !c.end()) {
        if (!clock_seconds(c, posix)) not_a_zone(name_, "corrupt (its rule " + rule + ")");
        dst_offset_ = -posix;
    }
    if (c.end()) {
        // No dates given: the customary ones of POSIX (second Sunday of March to the
        // first of November).
        start_ = Date{'M', 3, 2, 0, 7200};
        end_ = Date{'M', 11, 1, 0, 7200};
        return;
    }
    // The start comes first, then the end; both must be present once a comma follows the names.
    for (Date* d : {&start_, &end_}) {
        if (c.peek() != ',') not_a_zone(name_, "corrupt (its rule " + rule + ")");
        ++c.i;
        bool ok = true;
        if (c.peek() == 'J') {
            ++c.i;
            d->form = 'J';
            ok = number(c, d->a) && d->a >= 1 && d->a <= 365;
        } else if (c.peek() == 'M') {
            ++c.i;
            d->form = 'M';
            // The comma expressions step over each dot before the next number is read, and &&
            // stops at the first part that fails. Week 5 stands for the last such weekday of the
            // month.
            ok = number(c, d->a) && c.peek() == '.' && (++c.i, number(c, d->b)) && c.peek() == '.' &&
                 (++c.i, number(c, d->c)) && d->a >= 1 && d->a <= 12 && d->b >= 1 && d->b <= 5 && d->c <= 6;
        } else {
            d->form = 'D';
            ok = number(c, d->a) && d->a <= 365;
        }
        if (ok && c.peek() == '/') {
            ++c.i;
            // Without a slash the time keeps its default of 7200, 02:00; a given one may be
            // negative or pass 24 hours, but stays within a week.
            ok = clock_seconds(c, d->time) && d->time > -168 * 3600 && d->time < 168 * 3600;
        }
        if (!ok) not_a_zone(name_, "corrupt (its rule " + rule + ")");
    }
}

bool TimeZone::changes_since(std::int64_t since_ms) const {
    // Such a rule switches offsets yearly without end, so the answer does not depend on the
    // starting instant.
    if (has_rule_ && dst_ && dst_offset_ != std_offset_) return true;
    const std::int64_t since = floor_div(since_ms, 1000);
    const std::int64_t now = offset_at(since_ms) / 1000;
    // Starts at the first transition after `since`; one exactly at it is already counted in `now`.
    auto from = std::upper_bound(transitions_.begin(), transitions_.end(), since);
    for (auto it = from; it != transitions_.end(); ++it)
        if (offsets_[static_cast<std::size_t>(it - transitions_.begin())] != now) return true;
    // The footer takes over from the last transition and may itself bring a different offset.
    return has_rule_ && std_offset_ != now;
}

namespace {

// The day (since 1970-01-01) of a rule's date in `year`.
template <class Date>
std::int64_t rule_day(const Date& d, std::int64_t year) {
    const std::int64_t jan1 = days_from_civil(year, 1, 1);
    const bool leap = days_in_month(year, 2) == 29;
    // This form never counts February 29, so day 60 is March 1 in any year; in a leap year one day
    // is added from there on.
    if (d.form == 'J') return jan1 + d.a - 1 + (leap && d.a >= 60 ? 1 : 0);
    if (d.form == 'D') return jan1 + d.a;
    const std::int64_t first = days_from_civil(year, d.a, 1);
    const std::int64_t sunday_based = floor_mod(first + 4, 7);  // 1970-01-01 was a Thursday: 4
    // First such weekday of the month, then whole weeks on; the loop below steps back when that
    // leaves the month. M10.5.0 in 2024: October 1 is a Tuesday (2), so the first Sunday is the
    // 6th, four weeks later is November 3, and one step back gives October 27.
    std::int64_t day = first + floor_mod(d.c - sunday_based, 7) + 7 * (d.b - 1);
    while (day >= first + days_in_month(year, d.a)) day -= 7;
    return day;
}

}  // namespace

std::int64_t TimeZone::rule_offset(std::int64_t utc_s) const {
    if (!dst_) return std_offset_;
    const std::int64_t year = civil_from_days(floor_div(utc_s + std_offset_, 86400)).year;
    // Both changes in UTC: the start read on the standard clock, the end on the daylight one.
    const std::int64_t start = rule_day(start_, year) * 86400 + start_.time - std_offset_;
    const std::int64_t end = rule_day(end_, year) * 86400 + end_.time - dst_offset_;
    // When the start comes after the end, as in the southern hemisphere, daylight time spans New
    // Year and is whatever lies outside [end, start).
    const bool dst = start < end ? (utc_s >= start && utc_s < end) : !(utc_s >= end && utc_s < start);
    return dst ? dst_offset_ : std_offset_;
}

std::int64_t TimeZone::offset_at(std::int64_t utc_ms) const {
    // Rounds down, so an instant 1 ms before 1970 belongs to second -1 and not to second 0.
    const std::int64_t s = floor_div(utc_ms, 1000);
    std::int64_t offset = initial_;
    if (transitions_.empty() || s >= transitions_.back()) {
        if (has_rule_)
            offset = rule_offset(s);
        else if (!transitions_.empty())
            offset = offsets_.back();
    } else if (s >= transitions_.front()) {
        // The entry before the upper bound is the last transition at or before s, so a new offset
        // holds from its very second; the test above ensures there is one.
        const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), s);
        offset = offsets_[static_cast<std::size_t>(it - transitions_.begin()) - 1];
    }
    return offset * 1000;
}

std::int64_t TimeZone::utc(std::int64_t local_ms) const {
    // A zone changes its offset at most once in a day: the offsets a day either side of
    // the clock time are the candidates.
    constexpr std::int64_t kDayMs = 86'400'000;
    const std::int64_t before = offset_at(local_ms - kDayMs), after = offset_at(local_ms + kDayMs);
    std::int64_t best = 0;
    bool found = false;
    for (std::int64_t o : {before, after}) {
        const std::int64_t u = local_ms - o;
        // A candidate counts only if its offset is really in force at the instant it gives. In
        // Berlin, 02:30 on 2024-10-27 fits both +2 h (00:30 UTC) and +1 h (01:30 UTC), and the
        // earlier wins; 02:30 on 2024-03-31 fits neither, and the fallback gives 01:30 UTC, shown
        // as 03:30.
        if (offset_at(u) == o && (!found || u < best)) {
            best = u;
            found = true;
        }
    }
    // A clock time the change skips: read on the clock of before the change.
    return found ? best : local_ms - before;
}

}  // namespace velmora::core::engine
