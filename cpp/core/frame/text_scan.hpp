// Scanners for the two kinds of text cells the data checks meet most: decimal numbers
// and ISO-style timestamps.  Each recognises only a plain, unambiguous form and says
// "not mine" for everything else, so the caller can hand those cells to the general
// (slower) parser and keep its exact results and error texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::frame {

// Moves `begin` past leading and `end` before trailing double-quote characters.
void strip_double_quotes(const char*& begin, const char*& end);

// Plain decimal text: an optional sign, digits with at most one decimal point (at least
// one digit), an optional exponent; no blanks, underscores or words.  On success
// `value` is the correctly rounded double, the same value the interpreter's float()
// gives.  Returns false for anything else, overflow and underflow included.
bool parse_plain_decimal(const char* begin, const char* end, double& value);

// Broken-down wall-clock time without zone.
struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};

// "YYYY-MM-DD", optionally followed by "T" or one blank and "HH:MM", optionally ":SS",
// optionally "." and one to six digits of a second; a valid calendar date with year
// 1700 to 2200, hours below 24, minutes and seconds below 60.  The general date parser
// reads every such text as exactly these fields.  Returns false for anything else.
bool parse_plain_timestamp(const char* begin, const char* end, CivilTime& t);

// A plain timestamp with a time of day (the form above, "T" or one blank and at least
// "HH:MM") followed at once by a UTC designator: "Z", or "+HH:MM" / "-HH:MM" with hours
// below 24 and minutes below 60, as JSON and log exports write them.  `offset_seconds`
// receives the offset east of UTC (0 for "Z") and [zone_begin, end) is the designator's
// text.  The general date parser reads such a text as these fields in a fixed zone of
// this offset.  Returns false for anything else.
bool parse_zoned_timestamp(const char* begin, const char* end, CivilTime& t, int& offset_seconds,
                           const char*& zone_begin);

// Nanoseconds since 1970-01-01 00:00 of a civil time (proleptic Gregorian calendar).
std::int64_t civil_to_epoch_ns(const CivilTime& t);

}  // namespace velmora::core::frame
