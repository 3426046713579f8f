// Timestamp parsing: rows without a timestamp go, text timestamps are parsed with
// dateutil, date-time columns are brought to UTC, columns of date or datetime objects
// become date-time columns.
#include <cstdint>
#include <string_view>
#include <vector>

#include "bind/datetimes.hpp"
#include "common.hpp"
#include "core/frame/text_scan.hpp"

namespace velmora::frame_aide {

namespace cf = velmora::core::frame;

namespace {

// Removes the rows at `positions` from `df` in place, keeping the labels of the rows
// that stay.  Dropping by label would also remove rows that merely share a label
// with a dropped one, so the rows are addressed by position under a temporary index.
void drop_rows_by_position(py::object df, py::object positions) {
    py::object pd = global("pd");
    py::object original = df.attr("index");
    df.attr("index") = pd.attr("RangeIndex")(py::len(original));
    try {
        df.attr("drop")(py::arg("index") = positions, py::arg("inplace") = true);
    } catch (...) {
        df.attr("index") = original;
        throw;
    }
    df.attr("index") = original.attr("delete")(positions);
}

// One timestamp text: its string form without surrounding double quotes, and the
// result of the plain-format scanner.
struct TimeText {
    py::object text;  // str(value), possibly with quotes
    const char* begin = nullptr;
    const char* end = nullptr;
    bool plain = false;
    cf::CivilTime civil;
    // a plain timestamp followed by "Z" or "+HH:MM" (then not plain): its offset east of
    // UTC in seconds and where the designator starts
    bool zoned = false;
    int offset = 0;
    const char* zone = nullptr;
};

py::object stripped_text(const TimeText& t) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromStringAndSize(t.begin, static_cast<Py_ssize_t>(t.end - t.begin)));
}

// Calls parser(text[, fuzzy=False]); a failure of the Exception family becomes an empty
// object, anything else (KeyboardInterrupt) propagates.
py::object try_parse(py::handle parser, const TimeText& t, bool general) {
    try {
        if (general) return parser(stripped_text(t), py::arg("fuzzy") = false);
        return parser(stripped_text(t));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    }
}

py::object civil_datetime(const cf::CivilTime& c) {
    return vb::import_attr("datetime", "datetime")(c.year, c.month, c.day, c.hour, c.minute, c.second, c.microsecond);
}

// The column the parsed values form, inferred as Series.map infers its result: naive
// datetimes become a date-time column of the unit pandas gives them (ns on pandas 2, us
// on pandas 3), anything else stays as pandas makes it.
py::object build_column(py::object column, const std::vector<TimeText>& texts, const std::vector<py::object>& parsed) {
    py::object pd = global("pd");
    py::object np = global("np");
    const std::size_t n = texts.size();
    bool all_plain = true;
    for (const TimeText& t : texts) all_plain = all_plain && t.plain;
    if (all_plain) {
        py::array_t<std::int64_t> ns(static_cast<py::ssize_t>(n));
        std::int64_t* out = ns.mutable_data();
        for (std::size_t i = 0; i < n; ++i) out[i] = cf::civil_to_epoch_ns(texts[i].civil);
        py::object stamps = ns.attr("view")(py::str("datetime64[ns]"));
        // plain texts carry microseconds at most: the unit's change is exact
        py::list one;
        one.append(civil_datetime(texts[0].civil));
        py::object dtype = pd.attr("Series")(one).attr("dtype");
        if (!vb::eq(dtype, stamps.attr("dtype"))) stamps = stamps.attr("astype")(dtype);
        return pd.attr("Series")(stamps, py::arg("index") = column.attr("index"));
    }
    py::object values = np.attr("empty")(n, py::arg("dtype") = py::str("object"));
    for (std::size_t i = 0; i < n; ++i) {
        py::object v = texts[i].plain ? civil_datetime(texts[i].civil) : parsed[i];
        values[py::int_(i)] = v;
    }
    return pd.attr("Series")(values, py::arg("index") = column.attr("index"));
}

// The leading number of a text (digits before the first other character), or -1.
long leading_number(const TimeText& t) {
    long v = 0;
    int digits = 0;
    for (const char* p = t.begin; p < t.end && *p >= '0' && *p <= '9' && digits < 6; ++p, ++digits)
        v = v * 10 + (*p - '0');
    return digits > 0 ? v : -1;
}

// The general parser reads "dd/mm/yyyy" month-first whenever the first field can be a
// month, and day-first only where it cannot (first field above 12), so a day-first column
// would come out as a mix of both conventions.  When some value could only be read
// day-first and the day-first reading takes every value, the whole column is read
// day-first; a column where every value is ambiguous keeps the month-first reading.
void day_first_when_forced(py::handle general, const std::vector<TimeText>& texts, std::vector<py::object>& parsed) {
    const std::size_t n = texts.size();
    bool forced = false;
    for (std::size_t i = 0; i < n && !forced; ++i) {
        if (texts[i].plain) continue;
        const long first = leading_number(texts[i]);
        if (first <= 12 || first > 31) continue;
        const py::object& v = parsed[i];
        if (!vb::hasattr(v, "day") || !vb::hasattr(v, "month")) continue;
        forced = vb::eq(v.attr("day"), py::int_(first)) && vb::ne(v.attr("month"), py::int_(first));
    }
    if (!forced) return;
    std::vector<py::object> day_first(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (texts[i].plain) continue;
        try {
            day_first[i] = general(stripped_text(texts[i]), py::arg("fuzzy") = false, py::arg("dayfirst") = true);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return;  // not a day-first column after all: the default reading stays
        }
    }
    parsed = std::move(day_first);
}

// Texts with different UTC offsets parse to values of different fixed zones, which pandas
// keeps as an object column that cannot be compared with date-time columns or inferred a
// frequency: such a column becomes a UTC date-time column, as columns with a zone are.
py::object in_utc_when_offsets_differ(py::object parsed) {
    py::object pd = global("pd");
    if (!vb::eq(vb::str_of(parsed.attr("dtype")), py::str("object"))) return parsed;
    py::object datetime_type = vb::import_attr("datetime", "datetime");
    for (py::handle v : parsed.attr("to_numpy")()) {
        if (!py::isinstance(v, datetime_type) || v.attr("utcoffset")().is_none()) return parsed;
    }
    return pd.attr("to_datetime")(parsed, py::arg("utc") = true);
}

// A column whose every text is zoned (a plain timestamp with "Z" or "+HH:MM"), built
// natively as the general parser and build_column would make it: the same instants in the
// zone pandas infers from the parsed values (dateutil's UTC for "Z" and "+00:00", a fixed
// offset otherwise; UTC for a column whose offsets differ).  The zone is read from the
// parser's value for one text per distinct designator, and that value must have exactly
// the scanned fields and offset: else nothing is built (an empty object) and the column
// takes the general path.
py::object zoned_column(py::object column, py::handle general, const std::vector<TimeText>& texts) {
    py::object pd = global("pd");
    const std::size_t n = texts.size();
    std::vector<std::string_view> zones;
    py::list representatives;
    py::object timedelta = vb::import_attr("datetime", "timedelta");
    for (std::size_t i = 0; i < n; ++i) {
        const TimeText& t = texts[i];
        const std::string_view zone(t.zone, static_cast<std::size_t>(t.end - t.zone));
        bool seen = false;
        for (const std::string_view& z : zones) seen = seen || z == zone;
        if (seen) continue;
        zones.push_back(zone);
        py::object v = try_parse(general, t, true);
        if (!v || !vb::hasattr(v, "tzinfo") || v.attr("tzinfo").is_none()) return py::object();
        if (!vb::eq(v.attr("replace")(py::arg("tzinfo") = py::none()), civil_datetime(t.civil)) ||
            !vb::eq(v.attr("utcoffset")(), timedelta(py::arg("seconds") = t.offset)))
            return py::object();
        representatives.append(v);
    }
    py::object dtype = in_utc_when_offsets_differ(pd.attr("Series")(representatives)).attr("dtype");
    if (!vb::hasattr(dtype, "tz")) return py::object();

    py::array_t<std::int64_t> ns(static_cast<py::ssize_t>(n));
    std::int64_t* out = ns.mutable_data();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = cf::civil_to_epoch_ns(texts[i].civil) - static_cast<std::int64_t>(texts[i].offset) * 1000000000LL;
    py::object utc = pd.attr("Series")(ns.attr("view")(py::str("datetime64[ns]")), py::arg("index") = column.attr("index"))
                         .attr("dt")
                         .attr("tz_localize")(py::str("UTC"));
    py::object stamps = utc.attr("dt").attr("tz_convert")(dtype.attr("tz"));
    // plain texts carry microseconds at most: a change of unit is exact
    if (!vb::eq(stamps.attr("dtype"), dtype)) stamps = stamps.attr("astype")(dtype);
    return stamps;
}

// Text timestamps, all or nothing per parser: the general parser for every value, else
// the ISO parser for every value, else each value by the first parser that takes it.
// A value that neither parser takes raises VELMORA0076E.  Plain ISO-like texts are
// read natively: both parsers give exactly their fields.
void parse_text_column(py::object data_df, py::object time_col, py::object column) {
    py::object np = global("np");
    py::array raw = np.attr("asarray")(column, py::arg("dtype") = py::str("object"));
    const std::size_t n = static_cast<std::size_t>(raw.size());
    if (n == 0) return;  // nothing to parse: the column stays as it is

    auto* cells = static_cast<PyObject* const*>(raw.data());
    const py::ssize_t stride = raw.strides(0) / static_cast<py::ssize_t>(sizeof(PyObject*));
    constexpr std::size_t kAhead = 8;  // cells are scattered objects: fetch ahead
    std::vector<TimeText> texts(n);
    std::vector<py::object> raw_values(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(cells[static_cast<py::ssize_t>(i + kAhead) * stride]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        py::object v = py::reinterpret_borrow<py::object>(cells[static_cast<py::ssize_t>(i) * stride]);
        raw_values[i] = v;
        TimeText& t = texts[i];
        t.text = PyUnicode_CheckExact(v.ptr()) ? v : vb::str_of(v);
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(t.text.ptr(), &len);
        if (s == nullptr) throw py::error_already_set();
        t.begin = s;
        t.end = s + len;
        cf::strip_double_quotes(t.begin, t.end);
        t.plain = cf::parse_plain_timestamp(t.begin, t.end, t.civil);
        if (!t.plain) t.zoned = cf::parse_zoned_timestamp(t.begin, t.end, t.civil, t.offset, t.zone);
    }

    py::object general = vb::import_attr("dateutil.parser", "parse");
    py::object iso = vb::import_attr("dateutil.parser", "isoparse");

    // Every text a plain timestamp with a UTC designator (JSON and log exports): built
    // natively, as the general parser would read them.
    bool all_zoned = true;
    for (const TimeText& t : texts) all_zoned = all_zoned && t.zoned;
    if (all_zoned) {
        py::object built = zoned_column(column, general, texts);
        if (built) {
            data_df[time_col] = built;
            return;
        }
    }

    // Every value that is not plain by one parser, stopping at the first value it refuses:
    // the index of that value, n when it takes them all.
    auto attempt = [&](py::handle parser, bool general_rules, std::vector<py::object>& parsed) {
        parsed.assign(n, py::object());
        for (std::size_t i = 0; i < n; ++i) {
            if (texts[i].plain) continue;
            parsed[i] = try_parse(parser, texts[i], general_rules);
            if (!parsed[i]) return i;
        }
        return n;
    };

    // Attempt 1: the general parser.
    std::vector<py::object> by_general;
    const std::size_t general_failed = attempt(general, true, by_general);
    if (general_failed == n) {
        day_first_when_forced(general, texts, by_general);
        data_df[time_col] = in_utc_when_offsets_differ(build_column(column, texts, by_general));
        return;
    }

    // Attempt 2: the ISO parser, likewise.
    std::vector<py::object> by_iso;
    const std::size_t iso_failed = attempt(iso, false, by_iso);
    if (iso_failed == n) {
        data_df[time_col] = in_utc_when_offsets_differ(build_column(column, texts, by_iso));
        return;
    }

    // Each value by the first parser that takes it.  Leaving the column as text when
    // every value parses, just not with the same parser, would let later steps sort
    // and subtract strings.
    std::vector<py::object> mixed(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (texts[i].plain) continue;
        py::object v = by_general[i];
        if (!v && i > general_failed) v = try_parse(general, texts[i], true);
        if (!v) v = by_iso[i];
        if (!v && i > iso_failed) v = try_parse(iso, texts[i], false);
        if (!v) raise_message("VELMORA0076E", py::make_tuple(time_col, raw_values[i]));
        mixed[i] = v;
    }
    data_df[time_col] = in_utc_when_offsets_differ(build_column(column, texts, mixed));
}

}  // namespace

py::object parse_time_col(py::object /*self*/, py::object data_df, py::object time_col, py::object data_type) {
    expect_label(time_col, "time_col");
    py::object pd = global("pd");
    py::object np = global("np");

    // Rows whose timestamp is missing are removed; the others keep their labels.
    py::list key;
    key.append(time_col);
    py::object one_column = data_df[key];
    py::object missing = one_column.attr("isna")();
    if (py::bool_(missing.attr("values").attr("any")())) {
        py::object is_missing_values = missing.attr("any")(py::arg("axis") = 1).attr("to_numpy")();
        py::object indices = np.attr("flatnonzero")(is_missing_values);
        drop_rows_by_position(data_df, indices);
    }

    py::object types = pd.attr("api").attr("types");
    py::object column = data_df[time_col];
    if (vb::is_arrow_timestamps(column)) {
        // pyarrow time stamps are date-times like numpy's, taken in the branch below.
        column = vb::numpy_datetimes(column);
        data_df[time_col] = column;
    }
    if (py::bool_(types.attr("is_numeric_dtype")(column))) return py::none();  // numbers stay numbers
    // pandas 2 calls a categorical column of texts a string column; it is not a text
    // column here, and ends with the unsupported-type error below.
    const bool categorical = py::isinstance(column.attr("dtype"), pd.attr("CategoricalDtype"));
    if (!categorical && py::bool_(types.attr("is_string_dtype")(column))) {
        parse_text_column(data_df, time_col, column);
        return py::none();
    }
    if (py::bool_(types.attr("is_datetime64_any_dtype")(column))) {
        // Naive columns are taken as UTC; zone-aware columns are converted to UTC
        // (localising an aware column is refused by pandas).
        py::object dt = column.attr("dt");
        if (dt.attr("tz").is_none())
            data_df[time_col] = dt.attr("tz_localize")("UTC");
        else
            data_df[time_col] = dt.attr("tz_convert")("UTC");
        return py::none();
    }
    py::object inferred = types.attr("infer_dtype")(column);
    if (vb::eq(inferred, py::str("datetime")) || vb::eq(inferred, py::str("date"))) {
        data_df[time_col] = vb::to_datetime(data_df[time_col]);
        return py::none();
    }
    py::object actual_type = vb::str_of(column.attr("dtype"));
    py::object infered_type = types.attr("infer_dtype")(column);
    py::object detail = py::str(": ") + actual_type + py::str("(") + vb::str_of(infered_type) + py::str(") in the ") +
                        vb::str_of(data_type.attr("value")) + py::str(" data");
    raise_message("VELMORA0077E", py::make_tuple(detail));
}

}  // namespace velmora::frame_aide
