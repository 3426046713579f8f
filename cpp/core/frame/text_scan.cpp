/*
 * Recognises simple number and timestamp cells by walking a character range that need not be
 * null-terminated. The zoned parser splits off the designator and passes the rest to the plain
 * parser, whose fields civil_to_epoch_ns can then turn into a count of nanoseconds. The parsers
 * write their results only on success, so a rejected cell leaves the caller's variables as they
 * were.
 */
#include "core/frame/text_scan.hpp"

#include <charconv>
#include <system_error>

namespace velmora::core::frame {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `p`.
bool read_digits(const char*& p, const char* end, int count, int& out) {
    // The length is checked before any character is read, and neither `p` nor `out` changes on
    // failure.
    if (end - p < count) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!is_digit(p[i])) return false;
        v = v * 10 + (p[i] - '0');
    }
    p += count;
    out = v;
    return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to y-m-d (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// In a cell made only of quotes the first loop consumes them all, leaving an empty range.
void strip_double_quotes(const char*& begin, const char*& end) {
    while (begin < end && *begin == '"') ++begin;
    while (end > begin && end[-1] == '"') --end;
}

bool parse_plain_decimal(const char* begin, const char* end, double& value) {
    if (begin >= end) return false;
    const char* p = begin;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // from_chars would take a second sign, a word (inf, nan) or hexadecimal digits;
    // only digits and a point may start the number proper.
    if (p >= end || !(is_digit(*p) || *p == '.')) return false;
    for (const char* q = p; q < end; ++q) {
        const char c = *q;
        if (!(is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    }
    double v = 0.0;
    const auto res = std::from_chars(p, end, v, std::chars_format::general);
    // Out-of-range values set the error code, and a partial match such as "1.2" in "1.2.3" stops
    // before `end`; both are refused.
    if (res.ec != std::errc() || res.ptr != end) return false;
    // The sign is applied last, so "-0" gives negative zero.
    value = negative ? -v : v;
    return true;
}

bool parse_plain_timestamp(const char* begin, const char* end, CivilTime& t) {
    const char* p = begin;
    CivilTime r;
    if (!read_digits(p, end, 4, r.year) || p >= end || *p++ != '-') return false;
    if (!read_digits(p, end, 2, r.month) || p >= end || *p++ != '-') return false;
    if (!read_digits(p, end, 2, r.day)) return false;
    // The month is tested before days_in_month is called, because it indexes that function's
    // table.
    if (r.year < 1700 || r.year > 2200 || r.month < 1 || r.month > 12 || r.day < 1 ||
        r.day > days_in_month(r.year, r.month))
        return false;
    if (p < end) {
        if (*p != 'T' && *p != ' ') return false;
        ++p;
        if (!read_digits(p, end, 2, r.hour) || p >= end || *p++ != ':') return false;
        if (!read_digits(p, end, 2, r.minute)) return false;
        if (p < end) {
            if (*p++ != ':' || !read_digits(p, end, 2, r.second)) return false;
            if (p < end) {
                if (*p++ != '.') return false;
                int digits = 0;
                int micro = 0;
                while (p < end && is_digit(*p) && digits < 6) {
                    micro = micro * 10 + (*p - '0');
                    ++p;
                    ++digits;
                }
                // A seventh fractional digit leaves p short of `end`, so the text is refused
                // rather than truncated.
                if (digits == 0 || p != end) return false;
                // Scales the fraction to six digits: ".25" gives 25, then 250000.
                for (int i = digits; i < 6; ++i) micro *= 10;
                r.microsecond = micro;
            }
        }
        if (r.hour > 23 || r.minute > 59 || r.second > 59) return false;
    }
    t = r;
    return true;
}

bool parse_zoned_timestamp(const char* begin, const char* end, CivilTime& t, int& offset_seconds,
                           const char*& zone_begin) {
    // This length also keeps the reads at end - 6 and begin[10] inside the text.
    if (end - begin < 17) return false;  // "YYYY-MM-DDTHH:MMZ" at least
    const char* zone = nullptr;
    int offset = 0;
    if (end[-1] == 'Z') {
        zone = end - 1;
    } else {
        zone = end - 6;
        if (*zone != '+' && *zone != '-') return false;
        const char* p = zone + 1;
        int hours = 0, minutes = 0;
        if (!read_digits(p, end, 2, hours) || *p++ != ':' || !read_digits(p, end, 2, minutes)) return false;
        if (hours > 23 || minutes > 59) return false;
        // "-05:30" gives (5 * 60 + 30) * 60 = 19800, negated below to -19800.
        offset = (hours * 60 + minutes) * 60;
        if (*zone == '-') offset = -offset;
    }
    // a time of day must stand between the date and the designator
    if (zone - begin < 16 || (begin[10] != 'T' && begin[10] != ' ')) return false;
    CivilTime r;
    // Parsing ends at the designator, so any blank or stray character before it causes a refusal.
    if (!parse_plain_timestamp(begin, zone, r)) return false;
    t = r;
    offset_seconds = offset;
    zone_begin = zone;
    return true;
}

// Does no validation: the fields must form a real date. The years 1700 to 2200 that the parsers
// accept fit in int64 nanoseconds.
std::int64_t civil_to_epoch_ns(const CivilTime& t) {
    const std::int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    const std::int64_t secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return secs * 1000000000LL + static_cast<std::int64_t>(t.microsecond) * 1000LL;
}

}  // namespace velmora::core::frame
