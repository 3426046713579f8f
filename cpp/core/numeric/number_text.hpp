// Numbers written as text for messages, descriptions and names, the same whatever the
// process's locale: printf's "%g" and std::to_string read the C locale, which an
// application that calls setlocale(LC_ALL, "") under a German or French locale turns to
// decimal commas ("alpha 0,05", "got -1,5").  std::to_chars reads no locale.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace velmora::core::numeric {

// printf's "%.<precision>g" as the C locale writes it ("0.05", "1e+06", "nan", "-inf").
inline std::string general_text(double v, int precision) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return std::string(buf, done.ptr);
}

// printf's "%.<precision>f" (std::to_string's "%f" at precision 6) as the C locale writes it.
inline std::string fixed_text(double v, int precision) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];  // the largest double holds 309 digits before the point
    const auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return std::string(buf, done.ptr);
}

// The shortest text that reads back as v (1e+300, 0.1).
inline std::string shortest_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto done = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, done.ptr);
}

}  // namespace velmora::core::numeric
