// Reading the caller's rows: datetime columns become the engine's integer time stamps,
// text that reads as a number is that number, other text is refused with the column,
// the value and its row named.
#include <cmath>
#include <string>

#include "bind/column_args.hpp"
#include "bind/truth_values.hpp"
#include "bind/datetimes.hpp"
#include "bind/feature_names.hpp"
#include "bind/unscored.hpp"
#include "common.hpp"

namespace velmora::cadence_models {

namespace {

py::object pandas_if_loaded() {
    py::dict modules = py::reinterpret_borrow<py::dict>(vb::import("sys").attr("modules"));
    return modules.contains("pandas") ? py::object(modules["pandas"]) : py::object(py::none());
}

std::string kind_of(py::handle arr) { return arr.attr("dtype").attr("kind").cast<std::string>(); }

// datetime64 / timedelta64 values as float64 milliseconds (NaT as NaN).
py::object milliseconds(py::object values) {
    py::object numpy = np();
    const bool span = kind_of(values) == "m";
    py::object missing = numpy.attr("isnat")(values);
    py::object ms = values.attr("astype")(span ? "timedelta64[ms]" : "datetime64[ms]")
                        .attr("astype")("int64")
                        .attr("astype")("float64");
    ms[missing] = py::float_(NAN);
    return ms;
}

// Datetimes with or without a zone (naive ones taken as UTC) as float64 milliseconds.
py::object zoned_milliseconds(py::object pd, py::object values) {
    py::object when = pd.attr("to_datetime")(pd.attr("Series")(values), py::arg("utc") = true);
    py::object naive = when.attr("dt").attr("tz_localize")(py::none());
    return milliseconds(naive.attr("to_numpy")(py::arg("dtype") = "datetime64[ns]"));
}

// Whose rows a column is read for: `who` the estimator the caller holds (a block's name for
// the forecaster or detector it wraps), `used` whether the estimator uses the column (a
// column it does not use is read all the same: every column of X is).
struct Reader {
    std::string who;
    bool used;
};

// `row` is the value's row ("row 5", named as vb::RowNames names it), or empty when not known.
[[noreturn]] void refuse(const std::string& column, py::handle example, bool text, const Reader& reader,
                         const std::string& row = "") {
    std::string shown = py::repr(example).cast<std::string>();
    if (!row.empty()) shown += " at " + row;
    const std::string holds = column + (text ? " holds text that is no number (" + shown + ")"
                                             : " holds a value that is neither a number nor a datetime (" + shown + ")");
    if (!reader.used)
        vb::raise(vb::exc_ValueError(),
                  holds + ": " + reader.who + " does not use this column (it is neither the time column, a target "
                      "nor a feature column: ts_icol_loc, target_column_indices, feature_column_indices), but every "
                      "column of X is read as numbers or datetimes; leave the column out of X");
    if (text)
        vb::raise(vb::exc_ValueError(),
                  holds + ": " + reader.who +
                      " reads numbers (text that reads as one, such as '12.5', is taken as that "
                      "number), and datetimes (numpy datetime64 or pandas datetimes) as time stamps; convert the "
                      "column first (dates: pandas.to_datetime)");
    vb::raise(vb::exc_ValueError(), holds);
}

// A one-dimensional array of object or text values as float64.
py::object objects_as_numbers(py::object pd, py::object values, const std::string& column, const vb::RowNames& names,
                              const Reader& reader) {
    py::object numpy = np();
    // numpy's datetime scalars would convert to numbers in their own unit (days, seconds,
    // ...); they are datetimes like the others.
    py::object datetime64 = numpy.attr("datetime64");
    for (py::handle v : values)
        if (py::isinstance(v, datetime64)) {
            if (!pd.is_none()) return zoned_milliseconds(pd, values);
            return milliseconds(numpy.attr("asarray")(values, py::arg("dtype") = "datetime64[ns]"));
        }
    try {
        return numpy.attr("asarray")(values, py::arg("dtype") = numpy.attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    }
    // Text that reads as a number is that number; the first text that does not is named.
    // A missing marker (None, pandas' NA or NaT) is a gap: a column of numbers and such
    // markers (pandas keeps numbers beside pd.NA as objects) is numbers with gaps, never
    // datetimes, which would read the numbers as nanoseconds since 1970.
    py::object first_bad = py::none();
    py::object isna = pd.is_none() ? py::object(py::none()) : pd.attr("isna");
    auto missing = [&](py::handle v) {
        if (v.is_none()) return true;
        if (isna.is_none()) return false;
        py::object na = isna(v);
        return vb::is_bool(na) && vb::truth(na);
    };
    bool numbers = true;  // every value a number, numeric text or a missing marker
    long long row = 0;
    for (py::handle v : values) {
        const bool text = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr());
        if (text && !vb::text_reads_as_number(v))
            refuse(column, v, true, reader, names.row(static_cast<std::size_t>(row)));
        ++row;
        double x = 0.0;
        if (!text && !vb::try_real(v, x) && !missing(v)) {
            numbers = false;
            if (first_bad.is_none() && !v.is_none()) first_bad = py::reinterpret_borrow<py::object>(v);
        }
    }
    if (numbers) {
        py::list read;
        for (py::handle v : values) {
            double x = NAN;
            if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))
                x = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
            else if (!vb::try_real(v, x))
                x = NAN;  // a missing marker
            read.append(py::float_(x));
        }
        return numpy.attr("asarray")(read, py::arg("dtype") = numpy.attr("float64"));
    }
    if (!pd.is_none()) {
        try {
            return zoned_milliseconds(pd, values);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    refuse(column, first_bad, false, reader);
}

py::object array_column(py::object pd, py::object values, const std::string& column, const vb::RowNames& names,
                        const Reader& reader) {
    const std::string kind = kind_of(values);
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") return values.attr("astype")("float64");
    if (kind == "M" || kind == "m") return milliseconds(values);
    return objects_as_numbers(pd, values.attr("astype")("object"), column, names, reader);
}

py::object frame_column(py::object pd, py::object series, const std::string& column, const vb::RowNames& names,
                        const Reader& reader) {
    py::object types = pd.attr("api").attr("types");
    if (vb::truth(types.attr("is_datetime64_any_dtype")(series))) return zoned_milliseconds(pd, series);
    if (vb::truth(types.attr("is_timedelta64_dtype")(series)))
        return milliseconds(series.attr("to_numpy")(py::arg("dtype") = "timedelta64[ns]"));
    if (vb::truth(types.attr("is_numeric_dtype")(series)) || vb::truth(types.attr("is_bool_dtype")(series)))
        return series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = py::float_(NAN));
    return objects_as_numbers(pd, series.attr("to_numpy")(py::arg("dtype") = "object"), column, names, reader);
}

py::object stack(const py::list& columns, py::ssize_t rows) {
    if (columns.empty()) return np().attr("empty")(py::make_tuple(rows, 0));
    return np().attr("column_stack")(columns);
}

// Whether column i of `width` is among `used` (positions; negative ones count from the end),
// every column when `used` is None.
bool column_used(py::handle used, long long i, long long width) {
    if (used.is_none()) return true;
    for (py::handle c : used) {
        long long k = 0;
        if (!vb::try_index(c, k)) return true;  // a setting the estimator refuses itself
        if (k < 0) k += width;
        if (k == i) return true;
    }
    return false;
}

}  // namespace

py::object numeric_rows(py::object X, py::handle time_column, const std::string& who, py::handle used) {
    if (X.is_none()) return X;
    // rows named by their stamps, but in the time column itself (whose refused value is no
    // stamp) by label or position
    const vb::RowNames stamped(X, time_column), plain(X);
    auto shown = [&](long long i) -> const vb::RowNames& { return i == stamped.time_column() ? plain : stamped; };
    py::object pd = pandas_if_loaded();
    if (!pd.is_none() && py::isinstance(X, pd.attr("DataFrame"))) {
        py::object types = pd.attr("api").attr("types");
        bool numeric = true;
        for (py::handle dtype : X.attr("dtypes"))
            numeric =
                numeric &&
                (vb::truth(types.attr("is_numeric_dtype")(dtype)) || vb::truth(types.attr("is_bool_dtype")(dtype))) &&
                !vb::truth(types.attr("is_timedelta64_dtype")(dtype));
        if (numeric) return X;
        py::list columns;
        py::object names = X.attr("columns");
        const py::ssize_t width = static_cast<py::ssize_t>(py::len(names));
        py::object iloc = X.attr("iloc");
        for (py::ssize_t i = 0; i < width; ++i) {
            columns.append(frame_column(pd, iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)],
                                        vb::column_name(X, i), shown(i), {who, column_used(used, i, width)}));
        }
        return stack(columns, static_cast<py::ssize_t>(py::len(X)));
    }
    py::object arr = X;
    if (!py::isinstance(X, np().attr("ndarray"))) {
        try {
            arr = np().attr("asarray")(X);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return X;  // the input check says what is wrong with it
        }
    }
    const std::string kind = kind_of(arr);
    if (kind != "M" && kind != "m" && kind != "O" && kind != "U" && kind != "S") return X;
    const long long ndim = vb::to_index(arr.attr("ndim"));
    if (ndim == 1) return array_column(pd, arr, "column 0 of X", plain, {who, true});
    if (ndim != 2) return X;
    const long long width = vb::to_index(arr.attr("shape")[py::int_(1)]);
    py::list columns;
    for (long long i = 0; i < width; ++i)
        columns.append(array_column(pd, arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)],
                                    vb::column_name(arr, i), shown(i), {who, column_used(used, i, width)}));
    return stack(columns, static_cast<py::ssize_t>(py::len(arr)));
}

void refuse_named_settings(py::handle self, py::handle X) {
    vb::refuse_column_names_of(self, {"ts_icol_loc", "target_column_indices", "feature_column_indices"}, X);
}

py::object read_rows(py::handle self, py::object X, py::handle ts_col_loc, bool caller_rows) {
    if (X.is_none()) return X;
    refuse_named_settings(self, X);
    vb::refuse_column_names(ts_col_loc, "CadenceModel", "ts_col_loc", X);
    if (caller_rows && vb::truth(vb::getattr(self, "model", py::none()))) vb::check_feature_names(self, X);
    py::object ts =
        is_minus_one(ts_col_loc) ? column_setting(self, "ts_icol_loc") : py::reinterpret_borrow<py::object>(ts_col_loc);
    long long ts_col = -1;
    if (!is_minus_one(ts)) {
        py::object first =
            vb::hasattr(ts, "__len__") ? (py::len(ts) > 0 ? py::object(ts[py::int_(0)]) : py::object()) : ts;
        if (first && !vb::try_index(first, ts_col)) ts_col = -1;
    }
    py::object tci = column_setting(self, "target_column_indices");
    py::object fci = column_setting(self, "feature_column_indices");
    py::object read = py::none();  // every column but the time column
    if (!is_minus_one(tci)) {
        py::list listed;  // a new list: py::list(tci) would be the setting itself
        for (py::handle c : tci) listed.append(c);
        if (!is_minus_one(fci))
            for (py::handle c : fci) listed.append(c);
        read = listed;
    }
    const long long dated = vb::first_dated_column(X, read, ts_col);
    if (dated >= 0 && dated != ts_col)
        vb::refuse_dated_column(X, dated, "CadenceModel", "ts_icol_loc=[" + std::to_string(dated) + "]");
    // the columns the model uses: the time column, the targets and the features (every
    // column when the targets are not chosen)
    if (!read.is_none() && ts_col >= 0) read.attr("append")(ts_col);
    return numeric_rows(X, ts, vb::shown_name(self), read);
}

py::object time_column_zone(py::handle X, py::handle ts_icol_loc) {
    py::object pd = pandas_if_loaded();
    if (pd.is_none() || !py::isinstance(X, pd.attr("DataFrame")) || is_minus_one(ts_icol_loc) ||
        py::len(ts_icol_loc) == 0)
        return py::none();
    long long c = -1;
    if (!vb::try_index(ts_icol_loc[py::int_(0)], c) || c < 0 || c >= static_cast<long long>(py::len(X.attr("columns"))))
        return py::none();
    return vb::getattr(X.attr("dtypes").attr("iloc")[py::int_(c)], "tz", py::none());
}

bool dated_time_column(py::handle X, py::handle ts_icol_loc) {
    if (is_minus_one(ts_icol_loc) || !vb::hasattr(ts_icol_loc, "__len__") || py::len(ts_icol_loc) == 0) return false;
    long long c = -1;
    if (!vb::try_index(ts_icol_loc[py::int_(0)], c) || c < 0) return false;
    return vb::first_dated_column(X, py::make_tuple(c)) == c;
}

std::string stamp_text(py::handle self, py::handle stamp) {
    double x = 0.0;
    const bool number = vb::try_real(stamp, x) && std::isfinite(x);
    if (!number) return vb::str_of(stamp).cast<std::string>();
    const bool whole = x == std::floor(x);
    if (!whole || !vb::truth(vb::getattr(self, "_dated_stamps", py::bool_(false))))
        return vb::str_of(whole ? vb::int_of(stamp) : py::reinterpret_borrow<py::object>(stamp)).cast<std::string>();
    py::object pd = vb::import("pandas");
    py::object when = pd.attr("Timestamp")(vb::int_of(stamp), py::arg("unit") = "ms", py::arg("tz") = "UTC");
    py::object zone = vb::getattr(self, "_time_zone", py::none());
    if (!zone.is_none()) return vb::str_of(when.attr("tz_convert")(zone)).cast<std::string>();
    when = when.attr("tz_localize")(py::none());
    // A day at midnight is shown as the date it is.
    if (vb::eq(when, when.attr("normalize")())) return vb::str_of(when.attr("date")()).cast<std::string>();
    return vb::str_of(when).cast<std::string>();
}

void check_time_order(py::handle self, py::handle stamps, long long ts_col, py::handle X) {
    py::object t = np().attr("asarray")(stamps, py::arg("dtype") = np().attr("float64"));
    const long long n = vb::to_index(t.attr("size"));
    if (n < 2) return;
    py::object back = np().attr("flatnonzero")(vb::compare(t[py::slice(1, n, 1)], t[py::slice(0, n - 1, 1)], Py_LT));
    if (py::len(back) == 0) return;
    const long long row = vb::to_index(back[py::int_(0)]) + 1;
    auto stamp = [&](long long r) { return stamp_text(self, t[py::int_(r)]); };
    vb::raise(vb::exc_ValueError(),
              "the rows must be in time order: row " + std::to_string(row) + " (counting from 0) has time stamp " +
                  stamp(row) + ", earlier than that of row " + std::to_string(row - 1) + " before it (" +
                  stamp(row - 1) + "); sort the rows by the time column (" + vb::column_name(X, ts_col) +
                  ") first, for example with pandas' DataFrame.sort_values");
}

}  // namespace velmora::cadence_models
