#include "bind/datetimes.hpp"

#include <string>
#include <vector>

#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace velmora::bind {

namespace py = pybind11;

namespace {

bool is_missing(py::handle v) {
    if (v.is_none()) return true;
    double x = 0.0;
    if (try_real(v, x)) return x != x;
    return v.is(import_attr("pandas", "NaT")) || v.is(import_attr("pandas", "NA"));
}

// Text that float() refuses and pandas.to_datetime reads.
bool date_text(py::handle v) {
    if (text_reads_as_number(v)) return false;
    // A date has a day, a month and a year: three groups of digits ("2024-01-05",
    // "05/01/2024 10:00"), or two and a month's name ("Jan 5 2024").  Text such as "1,5" (a
    // decimal comma) or "40-" is no date, though a lenient parser reads one.
    const std::string text = str_of(v).cast<std::string>();
    int groups = 0, letters = 0, run = 0;
    bool in_digits = false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !in_digits) ++groups;
        in_digits = digit;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        run = letter ? run + 1 : 0;
        if (run >= 3) letters = run;
    }
    if (groups < 3 && !(groups >= 2 && letters >= 3)) return false;
    py::object warnings = import("warnings");
    Within quiet(warnings.attr("catch_warnings")());
    warnings.attr("simplefilter")("ignore");
    try {
        to_datetime(v);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool datetime_value(py::handle v) {
    if (py::isinstance(v, import_attr("datetime", "datetime")) || py::isinstance(v, import_attr("datetime", "date")) ||
        py::isinstance(v, import_attr("numpy", "datetime64")) || py::isinstance(v, import_attr("pandas", "Period")))
        return true;
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return date_text(v);
    return false;
}

// Whether a column holds time spans: a timedelta dtype, or timedelta objects (the first
// value present decides).
bool holds_time_spans(py::handle column) {
    py::object dtype = bind::getattr(column, "dtype", py::none());
    if (!dtype.is_none()) {
        const std::string k = str_of(bind::getattr(dtype, "kind", py::str("O"))).cast<std::string>();
        if (k == "m") return true;
        if (k != "O") return false;
    }
    for (py::handle v : iter_of(column)) {
        if (is_missing(v)) continue;
        return py::isinstance(v, import_attr("datetime", "timedelta")) ||
               py::isinstance(v, import_attr("numpy", "timedelta64"));
    }
    return false;
}

// Seconds since 1970-01-01 UTC of a column of date-times or periods (a period: its start), or
// seconds of a column of time spans; a missing value NaN.
py::object as_seconds(py::handle column, bool spans) {
    py::object pd = import("pandas");
    py::object one_second = pd.attr("Timedelta")(py::arg("seconds") = 1);
    py::object since;
    if (spans) {
        since = pd.attr("to_timedelta")(pd.attr("Series")(column, py::arg("dtype") = "object"));
    } else {
        py::object values = numpy_datetimes(column);
        py::object periods = pd.attr("Series")(values);
        if (!truth(import_attr("pandas.api.types", "is_datetime64_any_dtype")(periods))) {
            // periods (a period dtype, or Period objects) as the stamps of their start
            py::object as_period = pd.attr("Series")(pd.attr("array")(periods.attr("to_numpy")()));
            if (py::isinstance(as_period.attr("dtype"), pd.attr("PeriodDtype"))) values = as_period.attr("dt").attr("start_time");
        }
        py::dict in_utc;
        in_utc["utc"] = py::bool_(true);
        since = to_datetime(values, in_utc) - pd.attr("Timestamp")(0, py::arg("tz") = "UTC");
    }
    return import("numpy").attr("asarray")(since / one_second, py::arg("dtype") = "float64");
}

}  // namespace

bool holds_datetimes(py::handle column) {
    py::object dtype = bind::getattr(column, "dtype", py::none());
    if (!dtype.is_none()) {
        if (is_datetime_column(column)) return true;
        if (py::isinstance(dtype, import_attr("pandas", "PeriodDtype"))) return true;
        py::object kind = bind::getattr(dtype, "kind", py::none());
        if (!kind.is_none()) {
            const std::string k = py::str(kind).cast<std::string>();
            if (k == "M") return true;
            if (k != "O" && k != "U" && k != "S") return false;
        }
    }
    for (py::handle v : iter_of(column)) {
        if (is_missing(v)) continue;
        return datetime_value(v);
    }
    return false;
}

namespace {

// The first column among `positions` that holds date-times (spans false) or time spans.
long long first_column_of_times(py::handle X, py::handle positions, long long skip, bool spans) {
    py::object pd_frame = import_attr("pandas", "DataFrame");
    py::object table = py::reinterpret_borrow<py::object>(X);
    if (!X.is_none() && py::isinstance(X, import_attr("numpy", "ndarray"))) {
        const std::string k = py::str(X.attr("dtype").attr("kind")).cast<std::string>();
        if (spans ? (k != "m" && k != "O") : (k != "M" && k != "O" && k != "U" && k != "S"))
            return -1;  // numbers: no dates in any column
    }
    const bool frame = py::isinstance(X, pd_frame);
    if (!frame) {
        if (X.is_none() || !bind::hasattr(X, "__len__")) return -1;
        // a Series or an array of one dimension holds no columns: not worth a copy as objects
        long long ndim = 0;
        if (bind::hasattr(X, "ndim") && try_index(X.attr("ndim"), ndim) && ndim != 2) return -1;
        try {
            if (!py::isinstance(X, import_attr("numpy", "ndarray"))) {
                // Rows of mixed values (numbers beside dates) as objects, each kept as given.
                Within quiet(import("warnings").attr("catch_warnings")());
                import("warnings").attr("simplefilter")("ignore");
                table = import("numpy").attr("array")(X, py::arg("dtype") = "object");
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return -1;
        }
        if (to_index(table.attr("ndim")) != 2) return -1;
    }
    const long long width =
        frame ? static_cast<long long>(py::len(X.attr("columns"))) : to_index(table.attr("shape")[py::int_(1)]);
    py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    py::object tested = py::reinterpret_borrow<py::object>(positions);
    if (positions.is_none()) {
        py::list every;
        for (long long c = 0; c < width; ++c)
            if (c != skip) every.append(c);
        tested = every;
    }
    for (py::handle p : iter_of(tested)) {
        long long c = 0;
        if (!try_index(p, c)) continue;
        if (c < 0) c += width;
        if (c < 0 || c >= width) continue;
        py::object column =
            frame ? py::object(X.attr("iloc")[py::make_tuple(all, c)]) : py::object(table[py::make_tuple(all, c)]);
        if (spans ? holds_time_spans(column) : holds_datetimes(column)) return c;
    }
    return -1;
}

}  // namespace

long long first_dated_column(py::handle X, py::handle positions, long long skip) {
    return first_column_of_times(X, positions, skip, false);
}

long long first_time_span_column(py::handle X, py::handle positions) {
    return first_column_of_times(X, positions, -1, true);
}

void refuse_time_span_column(py::handle X, long long position, const std::string& who) {
    raise(exc_ValueError(), column_name(X, position) + " holds time spans, which " + who +
                                " reads as numbers only: give them as numbers (their seconds, "
                                "for example column.dt.total_seconds()), or leave it out of the columns modelled");
}

void refuse_dated_column(py::handle X, long long position, const std::string& who, const std::string& how) {
    raise(exc_ValueError(),
          column_name(X, position) + " holds dates, which " + who +
              " would model as numbers (milliseconds since 1970): " +
              (how.empty() ? "leave it out of the columns modelled"
                           : "give it as the time column, " + how + ", or leave it out of the columns modelled"));
}

namespace {

// X's columns that the estimator does not model, where some may hold stamps: a frame, or
// rows read as one object table (numbers beside dates, each kept as given).  False where
// none can (no X, numbers alone, one kind of stamp in every column, or no table of rows).
struct UnmodelledColumns {
    bool frame = false;
    py::object table;
    long long width = 0;
    std::vector<bool> modelled;
};

bool unmodelled_columns(py::handle X, const std::vector<long long>& read, UnmodelledColumns& out) {
    if (X.is_none()) return false;
    out.frame = py::isinstance(X, import_attr("pandas", "DataFrame"));
    out.table = py::reinterpret_borrow<py::object>(X);
    if (!out.frame) {
        if (py::isinstance(X, import_attr("numpy", "ndarray"))) {
            // One dtype for every column: numbers hold no dates, and date-times in every
            // column leave none unread that would need it.
            if (py::str(X.attr("dtype").attr("kind")).cast<std::string>() != "O") return false;
        } else {
            long long ndim = 0;
            if (!bind::hasattr(X, "__len__") || (bind::hasattr(X, "ndim") && try_index(X.attr("ndim"), ndim) && ndim != 2))
                return false;
            try {
                Within quiet(import("warnings").attr("catch_warnings")());
                import("warnings").attr("simplefilter")("ignore");
                out.table = import("numpy").attr("array")(X, py::arg("dtype") = "object");
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                return false;
            }
        }
        if (to_index(out.table.attr("ndim")) != 2) return false;
    }
    out.width = out.frame ? static_cast<long long>(py::len(X.attr("columns")))
                          : to_index(out.table.attr("shape")[py::int_(1)]);
    out.modelled.assign(static_cast<std::size_t>(out.width > 0 ? out.width : 0), false);
    for (long long c : read) {
        if (c < 0) c += out.width;
        if (c >= 0 && c < out.width) out.modelled[static_cast<std::size_t>(c)] = true;
    }
    return true;
}

}  // namespace

py::object unread_dates_as_numbers(py::handle X, const std::vector<long long>& read) {
    py::object given = py::reinterpret_borrow<py::object>(X);
    UnmodelledColumns cols;
    if (!unmodelled_columns(X, read, cols)) return given;
    const bool frame = cols.frame;
    const py::object& table = cols.table;
    const long long width = cols.width;
    const std::vector<bool>& modelled = cols.modelled;
    py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    // A frame's columns of numbers (numpy's or pandas' own dtypes) hold no dates: passed over
    // by their dtype, without taking the column out.
    py::list kinds;
    if (frame)
        for (py::handle dtype : X.attr("dtypes")) kinds.append(bind::getattr(dtype, "kind", py::str("O")));
    py::object out;
    for (long long c = 0; c < width; ++c) {
        if (modelled[static_cast<std::size_t>(c)]) continue;
        if (frame) {
            const std::string kind = str_of(kinds[static_cast<std::size_t>(c)]).cast<std::string>();
            if (kind == "b" || kind == "i" || kind == "u" || kind == "f" || kind == "c") continue;
        }
        py::object column =
            frame ? py::object(X.attr("iloc")[py::make_tuple(all, c)]) : py::object(table[py::make_tuple(all, c)]);
        const bool spans = holds_time_spans(column);
        if (!spans && !holds_datetimes(column)) continue;
        py::object seconds;
        try {
            Within quiet(import("warnings").attr("catch_warnings")());
            import("warnings").attr("simplefilter")("ignore");
            seconds = as_seconds(column, spans);
        } catch (py::error_already_set& e) {
            if (is_stop(e) || !(e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError) ||
                                e.matches(PyExc_OverflowError)))
                throw;
            continue;  // no date-times pandas reads: left for the estimator's own steps to refuse
        }
        if (!out) out = frame || table.is(given) ? given.attr("copy")() : table;
        if (frame)
            out.attr("isetitem")(c, seconds);
        else
            out[py::make_tuple(all, c)] = seconds;
    }
    return out ? out : given;
}

void refuse_missing_stamps(py::handle X, const std::vector<long long>& read, const std::string& who,
                           const RowNames& names) {
    UnmodelledColumns cols;
    if (!bind::hasattr(X, "__len__") || !unmodelled_columns(X, read, cols)) return;
    const bool frame = cols.frame;
    const py::object& table = cols.table;
    const long long width = cols.width;
    const std::vector<bool>& modelled = cols.modelled;
    py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    py::object isna = import_attr("pandas", "isna");
    for (long long c = 0; c < width; ++c) {
        if (modelled[static_cast<std::size_t>(c)]) continue;
        py::object column =
            frame ? py::object(X.attr("iloc")[py::make_tuple(all, c)]) : py::object(table[py::make_tuple(all, c)]);
        if (!holds_time_spans(column) && !holds_datetimes(column)) continue;
        py::object missing = import("numpy").attr("flatnonzero")(import("numpy").attr("asarray")(isna(column)));
        const std::size_t count = py::len(missing);
        if (count == 0) continue;
        const std::size_t first = static_cast<std::size_t>(to_index(missing[py::int_(0)]));
        raise(exc_ValueError(), who + ": " + column_name(X, c) + " holds a missing stamp at " + names.row(first) +
                                    (count > 1 ? " (" + std::to_string(count) + " in all)" : std::string()) +
                                    ": the time column gives each row its place in time; fill or leave out "
                                    "those rows first");
    }
}

}  // namespace velmora::bind
