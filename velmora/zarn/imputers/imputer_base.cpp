// velmora.zarn.imputers.imputer_base: what every gap-filling imputer of the package shares.
//
// TimeSeriesImputerBase takes a time-series frame (DataFrame, array or list; one row per
// time step), keeps the timestamp column (`time_column`, a negative index: none) out of
// the filling and uses it as the position of each row, turns the `missing_values` marker
// into gaps, lets the subclass fill the value columns (`_impute_values(values, positions)`)
// and, with `enable_fillna`, carries observations over the gaps left at the ends.  The
// result has the input's type, shape, index and column names; observed values are never
// changed.
//
// WindowedImputerBase is the base of the imputers that learn from the series itself: the
// series is cut into windows of `order` consecutive rows laid side by side (one row per
// window), the subclass fills that window matrix (`_impute_windows(windows)`), and each
// gap of the series takes the mean of its filled copies.  Estimators handed in as
// parameters are shared objects (preset defaults are one object per class): they are
// cloned before every fit, so no two imputers share fitted state.
#include <cmath>

#include "bind/feature_names.hpp"
#include "bind/gap_markers.hpp"
#include "bind/toolkit.hpp"
#include "core/impute/gaps.hpp"
#include "core/windows/lag_matrix.hpp"
#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "bind/row_names.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::imputer_base {
namespace {

namespace gaps = velmora::core::impute;
namespace win = velmora::core::windows;

py::object np() { return vb::import("numpy"); }

bool is_nan_value(py::handle v) {
    double d = 0.0;
    return vb::try_real(v, d) && std::isnan(d);
}

// The name under which the user gives the time column: `time_column`, or the name a
// subclass takes it under (the presets' `ts_icol_loc`).
std::string time_setting(py::handle self) {
    return py::str(vb::getattr(py::type::of(self), "_time_column_setting", py::str("time_column"))).cast<std::string>();
}

// The timestamp column's position among the input columns, or -1 for none.
long long time_column_of(py::handle self, py::handle X, bool is_frame, long long n_cols) {
    py::object tc = vb::getattr(self, "time_column", py::int_(-1));
    if (tc.is_none()) return -1;
    long long k = 0;
    if (!vb::try_index(tc, k)) {
        // a list (unhashable) is no label: it names no column either
        bool label = is_frame && PyObject_Hash(tc.ptr()) != -1;
        if (!label && PyErr_Occurred()) vb::clear_failure();  // a stop (Ctrl-C) goes on
        if (label && vb::contains(X.attr("columns"), tc))
            return vb::to_index(X.attr("columns").attr("get_loc")(tc));
        vb::raise(vb::exc_ValueError(),
                  time_setting(self) + " " + py::repr(tc).cast<std::string>() + " names no column of the input");
    }
    if (k < 0) return -1;
    if (k >= n_cols)
        vb::raise(vb::exc_ValueError(), time_setting(self) + " " + std::to_string(k) +
                                            " is out of range for an input of " + std::to_string(n_cols) +
                                            " columns");
    return k;
}

// Refuses the first value column of X that does not read as numbers, naming the column,
// the value and its row as the GapBridger presets do; returns when every column reads.
void refuse_text_column(py::handle self, py::handle X, py::handle arr, bool is_frame, const py::list& value_cols,
                        long long tc) {
    const vb::RowNames names(X, tc >= 0 ? py::object(py::int_(tc)) : py::object(py::none()));
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (py::handle c : value_cols) {
        // `arr` is two-dimensional here (a one-dimensional X is one column)
        py::object column = is_frame ? py::object(X.attr("iloc")[py::make_tuple(all, c)])
                                     : py::object(arr[py::make_tuple(all, c)]);
        py::object cells = np().attr("asarray")(column, py::arg("dtype") = "object").attr("ravel")();
        long long row = 0;
        for (py::handle v : cells) {
            double x = 0.0;
            const bool text = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr());
            const bool number = text ? vb::text_reads_as_number(v) : (v.is_none() || vb::try_real(v, x));
            if (!number) {
                const std::string who = vb::class_name(self);
                const std::string shown =
                    py::repr(v).cast<std::string>() + " at " + names.row(static_cast<std::size_t>(row));
                const std::string column_text = vb::column_name(X, vb::to_index(c));
                if (text)
                    vb::raise(vb::exc_ValueError(),
                              column_text + " holds text that is no number (" + shown + "): " + who +
                                  " fills numbers (text that reads as one, such as '12.5', is taken as that "
                                  "number); convert the column first, or leave it out of X");
                vb::raise(vb::exc_ValueError(), column_text + " holds a value that is no number (" + shown + "): " +
                                                    who + " fills numbers; convert the column first, or leave it out of X");
            }
            ++row;
        }
    }
}

// Refuses an infinite value among the observations (a gap filler would carry it into the
// fills, or fail on it in words that name no column), naming its column and row.
void refuse_infinite(py::handle self, py::handle X, const vb::DoubleArray& values, const py::list& value_cols,
                     long long tc) {
    if (values.ndim() != 2) return;
    // numpy's test runs in vector instructions: the check costs next to nothing
    py::object infinite = np().attr("isinf")(values);
    if (!vb::truth(infinite.attr("any")())) return;
    const auto c = static_cast<std::size_t>(values.shape(1));
    const double* d = values.data();
    const auto count = static_cast<std::size_t>(vb::to_index(infinite.attr("sum")()));
    std::size_t first = 0;
    while (!std::isinf(d[first])) ++first;
    const vb::RowNames names(X, tc >= 0 ? py::object(py::int_(tc)) : py::object(py::none()));
    const std::string who = vb::class_name(self);
    const long long column = vb::to_index(value_cols[py::int_(static_cast<long long>(first % c))]);
    vb::raise(vb::exc_ValueError(),
              who + ": X holds an infinite value (" + (d[first] > 0 ? "inf" : "-inf") + ") in " +
                  vb::column_name(X, column) + ", " + names.row(first / c) +
                  (count > 1 ? " (" + std::to_string(count) + " values in all are infinite)" : std::string()) + ": " +
                  who + " fills gaps from finite observations; make it a gap (NaN) or a finite value first");
}

// Row positions from the timestamp column: numbers as they are, dates as nanoseconds
// since 1970-01-01 UTC (zoned ones by their UTC instants, naive ones as UTC; a missing
// date is no position).
py::object positions_of(py::object column) {
    py::object pd = vb::import("pandas");
    py::object values = column;
    if (vb::truth(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(column)) ||
        py::str(column.attr("dtype").attr("kind")).cast<std::string>() == "O") {
        try {
            py::object when = pd.attr("to_datetime")(pd.attr("Series")(column), py::arg("utc") = true);
            py::object stamps =
                when.attr("dt").attr("tz_localize")(py::none()).attr("to_numpy")(py::arg("dtype") = "datetime64[ns]");
            values = stamps.attr("astype")("int64").attr("astype")("float64");
            values.attr("__setitem__")(np().attr("isnat")(stamps), np().attr("nan"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            values = column;
        }
    }
    py::object pos;
    try {
        pos = np().attr("asarray")(values, py::arg("dtype") = "float64");
    } catch (py::error_already_set& e) {
        vb::raise_during(e, vb::exc_ValueError(), py::str("the time column must hold numbers or dates"));
    }
    vb::DoubleArray p = vb::as_doubles(pos);
    for (py::ssize_t i = 0; i < p.size(); ++i) {
        if (!std::isfinite(p.data()[i]) || (i > 0 && p.data()[i] < p.data()[i - 1]))
            vb::raise(vb::exc_ValueError(), "the time column must be finite and in increasing order");
    }
    return std::move(p);
}

void fill_edges(vb::DoubleArray& a) {
    const auto n = static_cast<std::size_t>(a.shape(0)), c = static_cast<std::size_t>(a.shape(1));
    double* d = a.mutable_data();
    for (std::size_t j = 0; j < c; ++j) {
        gaps::fill_forward(d + j, n, c);
        gaps::fill_backward(d + j, n, c);
    }
}

// X as an array (a frame's values), refused when it is complex or neither one- nor
// two-dimensional.
py::object input_array(py::handle X, bool& is_frame, long long& ndim) {
    is_frame = py::isinstance(X, vb::import("pandas").attr("DataFrame"));
    py::object arr = is_frame ? X.attr("to_numpy")() : np().attr("asarray")(X);
    ndim = vb::to_index(arr.attr("ndim"));
    if (py::str(arr.attr("dtype").attr("kind")).cast<std::string>() == "c")
        vb::raise(vb::exc_ValueError(), "complex data is not supported");
    if (ndim != 1 && ndim != 2)
        vb::raise(vb::exc_ValueError(),
                  "expected a one- or two-dimensional input, got " + std::to_string(ndim) + " dimensions");
    return arr;
}

// X as the imputers read it: the cells equal to a marker that is no number made gaps,
// the value columns as an owned float matrix with the marker's gaps NaN.  Refuses a
// category column, a column of dates, text that is no number and infinite values, each
// by name.
struct Reading {
    py::object X;    // the caller's X, or a copy whose marker cells are NaN
    py::object arr;  // X's values, two-dimensional
    bool is_frame = false;
    long long ndim = 0;
    long long n = 0;
    long long cols = 0;
    long long tc = -1;
    py::list value_cols;
    vb::DoubleArray values;  // our own copy: the marker becomes NaN and the ends are filled in it
};

Reading read_input(py::object self, py::object X) {
    Reading r;
    py::object marker = vb::getattr(self, "missing_values", np().attr("nan"));
    r.X = vb::marker_cells_as_gaps(X, marker);
    X = r.X;
    r.arr = input_array(X, r.is_frame, r.ndim);
    if (r.ndim == 1) r.arr = r.arr.attr("reshape")(-1, 1);
    r.n = vb::to_index(r.arr.attr("shape")[py::int_(0)]);
    r.cols = vb::to_index(r.arr.attr("shape")[py::int_(1)]);
    return r;
}

// The rest of the reading, once the column count is known to be the fitted one.  The
// values are our own copy with the marker's cells NaN; without `to_fill` (fit, which only
// reads them) they are a read-only view of X's values where X holds no marker to replace.
void read_values(py::object self, Reading& r, bool to_fill = true) {
    py::object X = r.X;
    const long long tc = r.tc = time_column_of(self, X, r.is_frame, r.cols);
    for (long long j = 0; j < r.cols; ++j)
        if (j != tc) r.value_cols.append(j);
    vb::refuse_category_columns(X, vb::class_name(self), tc);
    py::object raw =
        tc < 0 ? r.arr
               : r.arr.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), r.value_cols));
    // Dates would be filled as numbers: they belong in the time column.
    const long long dated = vb::first_dated_column(X, r.value_cols);
    if (dated >= 0) {
        // the hint names the setting under which this class takes a time column, if any
        const bool timed = vb::hasattr(py::type::of(self), "_time_column_setting") ||
                           vb::contains(self.attr("get_params")(py::arg("deep") = false), py::str("time_column"));
        vb::refuse_dated_column(X, dated, vb::class_name(self),
                                timed ? time_setting(self) + "=" + std::to_string(dated) : std::string());
    }
    py::object marker = vb::getattr(self, "missing_values", np().attr("nan"));
    // a number as the marker: its cells become NaN in our own copy
    const bool numeric_marker = !marker.is_none() && !is_nan_value(marker) && vb::marker_is_number(marker);
    try {
        r.values = to_fill || numeric_marker ? vb::owned_doubles(raw)
                           : vb::DoubleArray::ensure(np().attr("asarray")(raw, py::arg("dtype") = "float64"));
        if (!r.values) throw py::error_already_set();
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        // pandas keeps numbers beside its missing value pd.NA as objects: such cells are
        // gaps, read through pandas' nullable floats (which give NaN for them).
        bool read = false;
        try {
            py::object nullable = vb::import_attr("pandas", "DataFrame")(raw).attr("astype")("Float64");
            r.values = vb::owned_doubles(nullable);
            read = true;
        } catch (py::error_already_set& again) {
            if (vb::is_stop(again)) throw;
        }
        if (!read) {
            refuse_text_column(self, X, r.arr, r.is_frame, r.value_cols, tc);
            vb::raise_during(e, vb::exc_ValueError(), py::str("the value columns must hold numbers"));
        }
    }
    if (numeric_marker) {
        // at each column's own width: -999.9 is found in a float32 column too
        std::vector<long long> columns;
        for (py::handle j : r.value_cols) columns.push_back(vb::to_index(j));
        vb::marker_values_as_gaps(r.values, X, columns, marker);
    }
    refuse_infinite(self, X, r.values, r.value_cols, tc);
}

// Refuses the first gap (of `gap`, the gaps of the columns `columns` of X) that the
// imputer filled with an infinite value, naming its column and row and, from the class's
// `_unfilled_reason`, why.
void refuse_infinite_fills(py::handle self, const Reading& r, py::handle out, py::handle gap, py::handle columns) {
    py::object bad = np().attr("logical_and")(np().attr("isinf")(out), gap);
    if (!vb::truth(bad.attr("any")())) return;
    py::object where = np().attr("argwhere")(bad);
    const long long count = vb::to_index(where.attr("shape")[py::int_(0)]);
    const long long row = vb::to_index(where[py::make_tuple(0, 0)]);
    const long long column = vb::to_index(columns[where[py::make_tuple(0, 1)]]);
    const vb::RowNames names(r.X, r.tc >= 0 ? py::object(py::int_(r.tc)) : py::object(py::none()));
    const std::string who = vb::class_name(self);
    const std::string why =
        py::str(vb::getattr(py::type::of(self), "_unfilled_reason", py::str("its fills overflow the range of a double")))
            .cast<std::string>();
    vb::raise(vb::exc_ValueError(), who + ": no finite fill for the gap in " + vb::column_name(r.X, column) + ", " +
                                        names.row(static_cast<std::size_t>(row)) +
                                        (count > 1 ? " (" + std::to_string(count) + " gaps in all)" : std::string()) +
                                        ": " + why);
}

// Set on the copy of base_imputer that fills a window matrix (initial_fill): the window
// columns it leaves empty are its caller's to fill, so it warns about none of them.
constexpr const char* kGapsLeftToCaller = "_gaps_left_to_caller";

// The value columns of X without any observation (`gap` is X's gaps, before the fill):
// with `fill_ends` each takes the last observation fit saw in it (rows given to a fitted
// imputer follow those it was fitted on), so one new row with a gap leaves no gap.  A
// column that had no observation at fit either stays as it is, and a warning names it.  An
// imputer fitted and stored by an earlier release kept no last observations: its columns
// stay as they are too, and the warning says why and that a new fit fills them.
void fill_from_fit(py::handle self, const Reading& r, py::handle gap, vb::DoubleArray& result, bool fill_ends) {
    py::object empty = gap.attr("all")(py::arg("axis") = 0);
    if (!vb::truth(empty.attr("any")())) return;
    py::object seen = vb::getattr(self, "last_observations_", py::none());  // none in pickles of earlier releases
    vb::DoubleArray last;
    if (!seen.is_none()) last = vb::as_doubles(seen);
    const auto n = static_cast<std::size_t>(r.n), c = static_cast<std::size_t>(py::len(r.value_cols));
    double* d = result.mutable_data();
    std::string unfilled;
    for (std::size_t k = 0; k < c; ++k) {
        if (!vb::truth(empty[py::int_(k)])) continue;
        const long long column = vb::to_index(r.value_cols[k]);
        const double v = !seen.is_none() && column < last.size() ? last.data()[column] : NAN;
        if (std::isnan(v)) {
            unfilled += (unfilled.empty() ? "" : ", ") + vb::column_name(r.X, column);
            continue;
        }
        if (fill_ends)
            for (std::size_t i = 0; i < n; ++i) d[i * c + k] = v;
    }
    if (unfilled.empty() || vb::truth(vb::getattr(self, kGapsLeftToCaller, py::bool_(false)))) return;
    if (seen.is_none())
        vb::warn(vb::import_attr("builtins", "UserWarning"),
                 vb::class_name(self) + ": " + unfilled +
                     " has no value in X, and the imputer was stored by an earlier release, which kept no last "
                     "observations of the rows it was fitted on (from which such a column is filled): its gaps are "
                     "left as they are (NaN); fit the imputer again to fill them");
    else
        vb::warn(vb::import_attr("builtins", "UserWarning"),
                 vb::class_name(self) + ": " + unfilled +
                     " has no value, neither in X nor in the rows the imputer was fitted on: its gaps are left as they "
                     "are (NaN)");
}

py::object transform_impl(py::object self, py::object X) {
    py::object sk_validation = vb::import("sklearn.utils.validation");
    sk_validation.attr("check_is_fitted")(self, "n_features_in_");
    vb::check_feature_names(self, X);
    Reading r = read_input(self, X);
    const long long fitted = vb::to_index(self.attr("n_features_in_"));
    if (r.cols != fitted)
        vb::raise(vb::exc_ValueError(), "X has " + std::to_string(r.cols) + " features, but " +
                                            py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                                            " is expecting " + std::to_string(fitted) + " features as input.");
    read_values(self, r);
    X = r.X;
    py::object arr = r.arr;
    const bool is_frame = r.is_frame;
    const long long ndim = r.ndim, n = r.n, tc = r.tc;
    const py::list& value_cols = r.value_cols;
    vb::DoubleArray& values = r.values;
    py::object positions =
        tc >= 0
            ? positions_of(arr.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), tc)))
            : py::object(np().attr("arange")(n, py::arg("dtype") = "float64"));

    py::object filled = values;
    py::object gap = np().attr("isnan")(values);  // one pass: whether there are gaps, and where
    if (n > 0 && py::len(value_cols) > 0 && vb::truth(gap.attr("any")())) {
        // Columns without any observation have nothing to learn from: they stay gaps and
        // are kept out of the imputer's way.
        py::object observed = np().attr("logical_not")(gap.attr("all")(py::arg("axis") = 0));
        const bool every_column = vb::truth(observed.attr("all")());
        py::object all = py::slice(py::none(), py::none(), py::none());
        py::object part = every_column ? py::object(values) : values.attr("__getitem__")(py::make_tuple(all, observed));
        py::object got = self.attr("_impute_values")(np().attr("ascontiguousarray")(part), positions);
        vb::DoubleArray out =
            vb::as_doubles(np().attr("array")(got, py::arg("dtype") = "float64", py::arg("order") = "C"));
        if (vb::to_index(out.attr("ndim")) != 2 || out.shape(0) != values.shape(0) ||
            out.shape(1) != vb::to_index(part.attr("shape")[py::int_(1)]))
            vb::raise(vb::exc_RuntimeError(), "the imputer returned a matrix of another shape");
        refuse_infinite_fills(self, r, out, gap.attr("__getitem__")(py::make_tuple(all, observed)),
                              np().attr("asarray")(value_cols).attr("__getitem__")(observed));
        py::object merged = out;
        if (!every_column) {
            merged = np().attr("array")(values, py::arg("dtype") = "float64");
            merged.attr("__setitem__")(py::make_tuple(all, observed), out);
        }
        // Observations stay exactly as given; only gaps take the imputer's values.
        filled = np().attr("where")(gap, merged, values);
    }
    // `where` made a new array; without gaps `filled` is still our own copy of the input
    vb::DoubleArray result = vb::as_doubles(filled);
    const bool fill_ends = vb::truth(vb::getattr(self, "enable_fillna", py::bool_(true)));
    if (fill_ends && n > 0) fill_edges(result);
    if (n > 0 && py::len(value_cols) > 0) fill_from_fit(self, r, gap, result, fill_ends);

    if (is_frame) {
        py::object out = X.attr("copy")();
        for (py::ssize_t k = 0; k < static_cast<py::ssize_t>(py::len(value_cols)); ++k)
            out.attr("isetitem")(value_cols[k], result.attr("__getitem__")(
                                                    py::make_tuple(py::slice(py::none(), py::none(), py::none()), k)));
        return out;
    }
    py::object out;
    if (tc < 0) {
        out = std::move(result);
    } else {
        try {
            out = np().attr("array")(arr, py::arg("dtype") = "float64");
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
            out = np().attr("array")(arr, py::arg("dtype") = "object");
        }
        out.attr("__setitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), value_cols), result);
    }
    if (ndim != 1) return out;
    out = out.attr("reshape")(-1);
    // A Series keeps its index and name, as a frame keeps its index and columns.
    py::object pd = vb::import("pandas");
    if (py::isinstance(X, pd.attr("Series")))
        return pd.attr("Series")(out, py::arg("index") = X.attr("index"), py::arg("name") = X.attr("name"));
    return out;
}

// Reads X as transform reads it and keeps, for every value column, its last observation
// (`last_observations_`, NaN for the time column and for a column without any): the
// nearest value fit saw to rows that follow its own.
py::object fit_impl(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    Reading r = read_input(self, X);
    read_values(self, r, false);
    vb::DoubleArray last = vb::new_doubles(static_cast<std::size_t>(r.cols));
    double* l = last.mutable_data();
    for (long long j = 0; j < r.cols; ++j) l[j] = NAN;
    const auto n = static_cast<std::size_t>(r.n), c = static_cast<std::size_t>(py::len(r.value_cols));
    const double* d = r.values.data();
    for (std::size_t k = 0; k < c; ++k) {
        const long long column = vb::to_index(r.value_cols[k]);
        for (std::size_t i = n; i-- > 0;)
            if (!std::isnan(d[i * c + k])) {
                l[column] = d[i * c + k];
                break;
            }
    }
    self.attr("n_features_in_") = py::int_(r.cols);
    self.attr("last_observations_") = last;
    return self;
}

// The gaps of every column filled by straight lines between observations (over the
// given positions, or the row numbers), the ends by the nearest observation.
py::object fill_all(py::object values, py::object positions) {
    vb::DoubleArray a = vb::owned_doubles(values);  // filled in place: never the caller's own values
    if (vb::to_index(a.attr("ndim")) != 2) vb::raise(vb::exc_ValueError(), "expected a two-dimensional matrix");
    const auto n = static_cast<std::size_t>(a.shape(0)), c = static_cast<std::size_t>(a.shape(1));
    const double* x = nullptr;
    vb::DoubleArray pos;
    if (!positions.is_none()) {
        pos = vb::as_doubles(positions);
        if (static_cast<std::size_t>(pos.size()) != n) vb::raise(vb::exc_ValueError(), "expected one position per row");
        x = pos.data();
    }
    double* d = a.mutable_data();
    vb::without_gil(n * c, [&] {
        for (std::size_t j = 0; j < c; ++j) gaps::interpolate_linear(d + j, n, c, x);
        return 0;
    });
    fill_edges(a);
    return std::move(a);
}

// Linear interpolation inside each column; the ends stay gaps.
py::object interpolate_inside(py::object values, py::object positions) {
    vb::DoubleArray a = vb::owned_doubles(values);  // filled in place: never the caller's own values
    const auto n = static_cast<std::size_t>(a.shape(0)), c = static_cast<std::size_t>(a.shape(1));
    vb::DoubleArray pos = vb::as_doubles(positions);
    if (static_cast<std::size_t>(pos.size()) != n) vb::raise(vb::exc_ValueError(), "expected one position per row");
    double* d = a.mutable_data();
    const double* x = pos.data();
    vb::without_gil(n * c, [&] {
        for (std::size_t j = 0; j < c; ++j) gaps::interpolate_linear(d + j, n, c, x);
        return 0;
    });
    return std::move(a);
}

long long window_order(py::handle self, long long n) {
    long long order = vb::to_index(vb::getattr(self, "order", py::int_(1)));
    if (order < 1) vb::raise(vb::exc_ValueError(), "order must be at least 1, got " + std::to_string(order));
    return std::min(order, n);
}

py::object windowed_impute_values(py::object self, py::object values, py::object) {
    vb::DoubleArray a = vb::as_doubles(values);
    const auto n = static_cast<std::size_t>(a.shape(0)), c = static_cast<std::size_t>(a.shape(1));
    const auto L = static_cast<std::size_t>(window_order(self, static_cast<long long>(n)));
    win::Plan plan;
    plan.first_anchor = L;
    plan.windows = win::window_count(n, L, 0);
    plan.width = L * c;
    for (std::size_t j = 0; j < c; ++j) plan.gathers.push_back({j, win::lookback_offsets(L), 0, j, c});
    const win::MatrixView view{a.data(), n, c, c};
    if (!win::plan_fits(view, plan)) vb::raise(vb::exc_RuntimeError(), "window plan out of bounds");
    vb::DoubleArray windows = vb::new_doubles(plan.windows * plan.width);
    vb::without_gil(plan.windows * plan.width, [&] {
        win::fill(view, plan, windows.mutable_data());
        return 0;
    });
    py::object H = windows.attr("reshape")(plan.windows, plan.width);
    py::object got = self.attr("_impute_windows")(H);
    vb::DoubleArray filled =
        vb::as_doubles(np().attr("array")(got, py::arg("dtype") = "float64", py::arg("order") = "C"));
    if (static_cast<std::size_t>(filled.size()) != plan.windows * plan.width)
        vb::raise(vb::exc_RuntimeError(), "the window imputer returned a matrix of another shape");
    vb::DoubleArray out = vb::new_doubles(n * c);
    vb::without_gil(n * c * L, [&] {
        gaps::fold_windows(filled.data(), n, c, L, out.mutable_data());
        return 0;
    });
    return out.attr("reshape")(n, c);
}

// A fitted-state-free copy of an estimator handed in as a parameter.
py::object fresh(py::object estimator) {
    return vb::import_attr("sklearn.base", "clone")(estimator, py::arg("safe") = false);
}

// The window matrix with every gap filled by a clone of `base_imputer` (by straight
// lines and the nearest observations when there is none).
py::object initial_fill(py::object self, py::object H) {
    py::object base = vb::getattr(self, "base_imputer", py::none());
    py::object filled;
    if (base.is_none()) {
        filled = fill_all(H, py::none());
    } else {
        // the window columns it leaves empty are filled below: a window column is no column
        // of the caller's to warn about (fill_from_fit)
        py::object copy = fresh(base);
        py::object attrs = vb::getattr(copy, "__dict__", py::none());
        if (!attrs.is_none()) attrs[py::str(kGapsLeftToCaller)] = py::bool_(true);
        filled = copy.attr("fit_transform")(H);
    }
    filled = np().attr("array")(filled, py::arg("dtype") = "float64");
    if (filled.attr("shape").not_equal(H.attr("shape")))
        vb::raise(vb::exc_ValueError(), "base_imputer returned a matrix of another shape");
    // What the base imputer could not fill (a column without observations) falls back
    // to the nearest observations.
    if (vb::truth(np().attr("isnan")(filled).attr("any")())) filled = fill_all(filled, py::none());
    // A window column with no observation at all (a series shorter than a few windows)
    // starts from the mean of the observed values.
    if (vb::truth(np().attr("isnan")(filled).attr("any")()))
        filled = np().attr("where")(np().attr("isnan")(filled), np().attr("nanmean")(H), filled);
    return filled;
}

}  // namespace
}  // namespace velmora::imputer_base

PYBIND11_MODULE(imputer_base, m) {
    using namespace velmora::imputer_base;
    py::object base =
        vb::ClassBuilder(
            m, "TimeSeriesImputerBase",
            {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
            .doc("Base of the gap-filling imputers of time-series frames.")
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit_impl,
                    "Checks the frame and records its column count; returns the imputer.")
            .method("transform", {vb::arg("X")}, &transform_impl, "X with its gaps filled, in X's own type.")
            .method(
                "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
                [](py::object self, py::object X, py::object y) -> py::object {
                    return self.attr("fit")(X, y).attr("transform")(X);
                },
                "fit, then transform.")
            .abstract_method("_impute_values", {vb::arg("values"), vb::arg("positions")},
                             "Fills the gaps (NaN) of a float matrix; returns the filled matrix.")
            .finish();
    vb::ClassBuilder(m, "WindowedImputerBase", {base})
        .doc("Base of the imputers that fill a matrix of windows of `order` rows.")
        .method("_impute_values", {vb::arg("values"), vb::arg("positions")}, &windowed_impute_values,
                "Cuts the series into windows, fills them and folds them back.")
        .abstract_method("_impute_windows", {vb::arg("windows")}, "Fills the gaps of the window matrix.")
        .method(
            "_initial_fill", {vb::arg("windows")},
            [](py::object self, py::object H) -> py::object { return initial_fill(self, H); },
            "The window matrix filled by a clone of base_imputer.")
        .finish();
    vb::def(m, "fill_all", {vb::arg("values"), vb::arg("positions", py::none())}, &fill_all,
            "Gaps filled by straight lines between observations, the ends by the nearest observation.");
    vb::def(m, "interpolate_inside", {vb::arg("values"), vb::arg("positions")}, &interpolate_inside,
            "Gaps between observations filled by straight lines; the ends stay gaps.");
    vb::def(m, "fresh_estimator", {vb::arg("estimator")}, &fresh,
            "An unfitted clone of an estimator handed in as a parameter.");
}
