// Time zones of the tz database, read from the zone's compiled file (TZif, as in
// /usr/share/zoneinfo or Python's tzdata package): the UTC offset in force at any instant,
// and the instant of a local clock time.
//
// Series stamped at a local time of day (midnight in Berlin) step by the local calendar:
// the day after 2024-03-30 00:00+01:00 is 2024-03-31 00:00+01:00, and the day after that
// 2024-04-01 00:00+02:00, 23 hours later.  The engine's time stamps are instants
// (milliseconds since 1970-01-01 UTC); a zone turns them into local clock times and back.
//
// Instants past the last transition the file lists follow the rule of its footer (a
// POSIX TZ string such as "CET-1CEST,M3.5.0,M10.5.0/3"), so dates centuries ahead keep
// the zone's daylight-saving changes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::core::engine {

class TimeZone {
public:
    // Parses the zone's file; std::invalid_argument when it is not one.
    TimeZone(std::string name, std::string tzif);

    const std::string& name() const { return name_; }
    // The file's bytes, kept so that a model restored from bytes needs no zone database.
    const std::string& tzif() const { return tzif_; }
    // Whether the offset ever changes (a zone such as UTC, or one that left daylight
    // saving long ago and keeps one offset from `since` on, does not).
    bool changes_since(std::int64_t since_ms) const;

    // The UTC offset in force at the instant `utc_ms`, in milliseconds.
    std::int64_t offset_at(std::int64_t utc_ms) const;
    // The local clock time of an instant, in milliseconds as if the clock were UTC.
    std::int64_t local(std::int64_t utc_ms) const { return utc_ms + offset_at(utc_ms); }
    // The instant of a local clock time: of a time the clock shows twice (the hour a
    // daylight-saving change repeats), the first; of a time it skips, the instant the
    // clock reads that much past the change (02:30 on a spring-forward night at 02:00
    // is 03:30 of the new offset).
    std::int64_t utc(std::int64_t local_ms) const;
    // The clock times a change skips when it moves the clock on by a day or more (Samoa
    // went from 2011-12-29 to 2011-12-31 at midnight): [from, to) in local milliseconds,
    // in increasing order.  A calendar date in one of them is a day the zone never had.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& skipped_days() const { return skipped_days_; }

private:
    // The offset (seconds) the footer's rule gives at `utc_s` seconds.
    std::int64_t rule_offset(std::int64_t utc_s) const;

    std::string name_, tzif_;
    std::vector<std::int64_t> transitions_;  // seconds since 1970-01-01 UTC, increasing
    std::vector<std::int32_t> offsets_;      // offset (seconds) from each transition on
    std::int32_t initial_ = 0;               // offset before the first transition
    bool has_rule_ = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> skipped_days_;
    // The footer's rule: standard offset; with daylight saving, its offset and the local
    // times (seconds into the year's day) at which it starts and ends.
    std::int32_t std_offset_ = 0, dst_offset_ = 0;
    bool dst_ = false;
    struct Date {
        char form = 'M';  // 'J': day 1..365 without Feb 29; 'D': day 0..365; 'M': month.week.weekday
        int a = 0, b = 0, c = 0;
        std::int32_t time = 7200;  // seconds after local midnight
    } start_, end_;
};

}  // namespace velmora::core::engine
