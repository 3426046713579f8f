// velmora.tolmar.gap_bridger: GapBridger, the gap-filling interpolator of the engine
// forecasting pipeline and of the previous/fill/next imputers.  Gaps are NaN (or the
// value `missing_val_identifier`); each column but the time-stamp column is filled by
// the chosen kind: "prev" (latest value before), "next" (first value after), "linear"
// (straight line between, over the time stamps when a time column is given, counted in
// steps of their calendar when they lie on one, else over the row numbers; nearest value
// at the ends) or "fill" (a constant, or the column's mean
// or median).  Gaps left at the start or end take `default_value` when one is given.  A
// datetime column (the time stamps) is read as the engine forecaster reads it, in
// milliseconds since 1970-01-01 UTC (a zoned one by its UTC instants).  The result is a
// new float array whatever X is (a Series for a Series); the caller's X is never written.
#include <cmath>
#include <string>
#include <vector>

#include "bind/column_args.hpp"
#include "bind/datetimes.hpp"
#include "bind/feature_names.hpp"
#include "bind/row_names.hpp"
#include "bind/choices.hpp"
#include "bind/gap_markers.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"
#include "core/engine/calendar.hpp"
#include "core/impute/gaps.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace imp = velmora::core::impute;

namespace velmora::gap_bridger {
namespace {

vb::ModuleRef this_module;

const char* kParams[] = {"interpolator_type", "append_tranform",        "ts_icol_loc",
                         "ts_ocol_loc",       "missing_val_identifier", "default_value",
                         "imputer_fill_type", "imputer_fill_value",     "debug"};

py::object init(py::object self, py::object a0, py::object a1, py::object a2, py::object a3, py::object a4,
                py::object a5, py::object a6, py::object a7, py::object a8, py::object kwargs) {
    py::object dict = self.attr("__dict__");
    py::object values[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
    for (std::size_t i = 0; i < 9; ++i) dict[kParams[i]] = values[i];
    // Further keywords (the pipeline hands over its whole dictionary) are kept as they
    // are, so that every keyword given is an attribute of the same name.
    for (auto item : py::reinterpret_borrow<py::dict>(kwargs)) dict[item.first] = item.second;
    return py::none();
}

// What the columns of X are, for a refusal: "X has 2 columns: 'a' (position 0), 'b'
// (position 1)", or "X has 3 columns (positions 0 to 2)" where X has no labels.
std::string columns_there_are(py::handle X, long long width) {
    std::string has = "X has " + std::to_string(width) + (width == 1 ? " column" : " columns");
    if (!py::isinstance(X, vb::import_attr("pandas", "DataFrame")) || width > 12)
        return width == 0 ? has : has + " (positions 0 to " + std::to_string(width - 1) + ")";
    for (long long j = 0; j < width; ++j) {
        std::string named = vb::column_name(X, j);  // "column 'a' (position 0)"
        if (named.rfind("column ", 0) == 0) named = named.substr(7);
        has += (j == 0 ? ": " : ", ") + named;
    }
    return has;
}

// The time-stamp column of `self` for X, checked: -1 (or any negative, None, an empty
// list) for none, else a position of X's columns, given as an integer of any type or a
// list or tuple whose first entry is one.  Anything else (0.0, a position past the columns)
// is refused naming ts_icol_loc and the columns X has.
long long checked_ts_column(py::handle self, py::handle X) {
    py::object loc = vb::getattr(self, "ts_icol_loc", py::int_(-1));
    long long width = -1;  // unknown: X's own reading below says what is wrong with it
    try {
        py::tuple shape = py::tuple(vb::import_attr("numpy", "shape")(X));
        if (py::len(shape) == 1) width = 1;
        if (py::len(shape) == 2) width = vb::to_index(shape[1]);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
    }
    const std::string who = vb::shown_name(self);
    py::object first = loc;
    if (PyList_Check(loc.ptr()) || PyTuple_Check(loc.ptr()))
        first = py::len(loc) == 0 ? py::object(py::int_(-1)) : py::object(loc[py::int_(0)]);
    long long k = -1;
    if (!first.is_none() && !vb::try_index(first, k))
        vb::raise(vb::exc_ValueError(),
                  who + ": ts_icol_loc must be -1 (no time-stamp column) or a column position (alone or first in a "
                        "list), got " + py::repr(loc).cast<std::string>() +
                        (width >= 0 ? "; " + columns_there_are(X, width) : std::string()));
    if (width >= 0 && k >= width)
        vb::raise(vb::exc_ValueError(), who + ": ts_icol_loc " +
                                            (first.is(loc) ? std::to_string(k) : py::repr(loc).cast<std::string>()) +
                                            " is past the columns: " + columns_there_are(X, width));
    return k < 0 ? -1 : k;
}

// The columns the forecaster after this step uses, where a pipeline built the step and
// handed it the forecaster's column lists (target_column_indices, feature_column_indices
// among its keywords): the time column, the targets and the features.  None (every column)
// for a step of its own or without those lists.
py::object forecaster_columns(py::handle self, long long ts) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("_shown_as") || !d.contains("target_column_indices")) return py::none();
    py::list used;
    for (const char* name : {"target_column_indices", "feature_column_indices"}) {
        if (!d.contains(name)) continue;
        py::object v = d[name];
        long long k = 0;
        if (v.is_none() || (vb::try_index(v, k) && k == -1)) {
            if (name[0] == 't') return py::none();  // no targets chosen: every column is one
            continue;
        }
        if (vb::try_index(v, k)) {
            used.append(k);
            continue;
        }
        if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) return py::none();
        for (py::handle c : v) used.append(c);
    }
    if (ts >= 0) used.append(ts);
    return std::move(used);
}

// Rows that are not all numbers (a datetime time column) are read as the forecaster after
// this step reads them: datetimes become milliseconds since 1970-01-01 UTC.
py::object readable_rows(py::object np, py::object X, long long ts, py::handle self) {
    std::string kind;
    try {
        kind = np.attr("asarray")(X).attr("dtype").attr("kind").cast<std::string>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return X;  // the conversion to floats below says what is wrong
    }
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") return X;
    return vb::import_attr("velmora.tolmar.cadence_models", "_numeric_rows")(
        X, ts < 0 ? py::object(py::none()) : py::int_(ts), py::arg("who") = vb::shown_name(self),
        py::arg("used") = forecaster_columns(self, ts));
}

// The time stamps of the rows, as positions to interpolate over: finite and in
// increasing order, or refused (a line between two observations needs their times), the row
// named in the caller's X `given` (by its index label or position where it has no stamp).
std::vector<double> row_times(const double* p, std::size_t rows, std::size_t cols, long long ts, py::handle given) {
    std::vector<double> t(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        t[r] = p[r * cols + static_cast<std::size_t>(ts)];
        if (!std::isfinite(t[r]))
            vb::raise(vb::exc_ValueError(), "the time column (ts_icol_loc " + std::to_string(ts) +
                                                ") has no time stamp in " + vb::RowNames(given).row(r) +
                                                ": linear gap filling interpolates over the time stamps");
        if (r > 0 && t[r] < t[r - 1])
            vb::raise(vb::exc_ValueError(), "the time column (ts_icol_loc " + std::to_string(ts) +
                                                ") goes back in time at " + vb::RowNames(given, py::int_(ts)).row(r) +
                                                ": linear gap filling needs the rows in time order");
    }
    // Datetimes on a calendar of business days or months are steps of it, as the engine
    // forecaster counts them: a weekend is no time between Friday and Monday.
    std::vector<std::int64_t> whole(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (std::trunc(t[r]) != t[r] || std::fabs(t[r]) > 4.0e18) return t;
        whole[r] = static_cast<std::int64_t>(t[r]);
    }
    const velmora::core::engine::Calendar calendar = velmora::core::engine::calendar_of(whole.data(), rows);
    if (calendar.known())
        for (std::size_t r = 0; r < rows; ++r) t[r] = static_cast<double>(calendar.nearest(whole[r]));
    return t;
}

py::object transform(py::object self, py::object X) {
    py::object np = vb::import("numpy");
    vb::check_feature_names_once_fitted(self, X);  // reads X before any fit too
    vb::refuse_column_names_of(self, {"ts_icol_loc", "ts_ocol_loc"}, X);
    py::object missing = vb::getattr(self, "missing_val_identifier", py::none());
    const long long ts = checked_ts_column(self, X);
    // A marker that is no number ("?") is found among the cells: they become gaps.
    X = vb::marker_cells_as_gaps(X, missing);
    vb::refuse_category_columns(X, vb::class_name(self), ts);
    // A column of dates other than the time column would be filled as numbers and handed
    // back as milliseconds.
    const long long dated = vb::first_dated_column(X, py::none(), ts);
    if (dated >= 0) vb::refuse_dated_column(X, dated, "GapBridger", "ts_icol_loc=[" + std::to_string(dated) + "]");
    const py::object given = X;
    X = readable_rows(np, X, ts, self);
    // Our own array in every case: the gaps are filled in place, and numpy may view the
    // block of the caller's frame even when asked for a copy.
    vb::DoubleArray a = vb::owned_doubles(X);
    const bool one_d = a.ndim() == 1;
    if (one_d) a = vb::as_doubles(a.attr("reshape")(-1, 1));
    if (a.ndim() != 2) vb::raise(vb::exc_ValueError(), "GapBridger expects a one- or two-dimensional table of numbers");
    py::object arr = a;  // the same array, for numpy's column statistics
    std::string kind = py::str(vb::getattr(self, "interpolator_type", py::str("linear"))).cast<std::string>();
    const std::size_t rows = static_cast<std::size_t>(a.shape(0)), cols = static_cast<std::size_t>(a.shape(1));
    double* p = a.mutable_data();
    double marker = NAN;
    if (vb::try_real(missing, marker) && !std::isnan(marker)) {
        // at each column's own width (-999.9 is found in a float32 column too), read from
        // the caller's X where the rows kept its columns
        std::vector<long long> all(cols);
        for (std::size_t c = 0; c < cols; ++c) all[c] = static_cast<long long>(c);
        const bool same = !vb::hasattr(given, "shape") || py::len(given.attr("shape")) != 2 ||
                          vb::to_index(given.attr("shape")[py::int_(1)]) == static_cast<long long>(cols);
        vb::marker_values_as_gaps(a, same ? given : X, all, missing);
    }
    const bool timed = ts >= 0 && ts < static_cast<long long>(cols);
    // Straight lines run over the time stamps when the rows carry them (a gap of four
    // hours between observations an hour apart is not one step), else over row numbers.
    std::vector<double> times;
    if (kind == "linear" && timed && rows > 0) times = row_times(p, rows, cols, ts, given);
    for (std::size_t c = 0; c < cols; ++c) {
        if (static_cast<long long>(c) == ts) continue;
        double* col = p + c;
        if (kind == "prev" || kind == "previous") {
            imp::fill_forward(col, rows, cols);
        } else if (kind == "next") {
            imp::fill_backward(col, rows, cols);
        } else if (kind == "linear") {
            // straight lines between observations, the nearest observation at either end
            imp::interpolate_linear(col, rows, cols, times.empty() ? nullptr : times.data());
            imp::fill_forward(col, rows, cols);
            imp::fill_backward(col, rows, cols);
        } else if (kind == "fill") {
            py::object how = vb::getattr(self, "imputer_fill_type", py::none());
            std::string h = how.is_none() ? "constant" : py::str(how).cast<std::string>();
            double v = NAN;
            if (h == "mean" || h == "median") {
                py::object column = arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(c))];
                v = py::float_(np.attr(h == "mean" ? "nanmean" : "nanmedian")(column)).cast<double>();
            } else if (h == "constant" || h == "value") {
                py::object value = vb::getattr(self, "imputer_fill_value", py::none());
                if (value.is_none()) value = vb::getattr(self, "default_value", py::none());
                if (!value.is_none()) v = vb::to_real(value);
            } else {
                vb::raise(vb::exc_ValueError(),
                          "imputer_fill_type must be 'value' (or 'constant'), 'mean' or 'median', got '" + h + "'");
            }
            for (std::size_t r = 0; r < rows; ++r)
                if (std::isnan(col[r * cols])) col[r * cols] = v;
        } else {
            vb::raise(vb::exc_ValueError(),
                      "interpolator_type must be 'linear', 'prev', 'next' or 'fill', got '" + kind + "'");
        }
    }
    py::object dflt = vb::getattr(self, "default_value", py::none());
    double d = 0.0;
    if (!dflt.is_none() && vb::try_real(dflt, d))
        for (std::size_t i = 0; i < rows * cols; ++i)
            if (std::isnan(p[i]) && static_cast<long long>(i % cols) != ts) p[i] = d;
    if (!one_d) return std::move(a);
    py::object flat = a.attr("ravel")();
    // A Series keeps its index and name (pandas is loaded when X is one).
    py::dict modules = py::reinterpret_borrow<py::dict>(vb::import("sys").attr("modules"));
    if (modules.contains("pandas")) {
        py::object series = modules["pandas"].attr("Series");
        if (py::isinstance(given, series))
            return series(flat, py::arg("index") = given.attr("index"), py::arg("name") = given.attr("name"));
    }
    return flat;
}

}  // namespace
}  // namespace velmora::gap_bridger

PYBIND11_MODULE(gap_bridger, m) {
    using namespace velmora::gap_bridger;
    this_module.set(m);
    py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    py::object mixin = vb::import_attr("sklearn.base", "TransformerMixin");
    vb::ClassBuilder(m, "GapBridger", {mixin, base})
        .doc(
            "Fills the gaps (NaN, or missing_val_identifier) of each column but the time-stamp column.\n\n"
            "interpolator_type: 'linear', 'prev', 'next' or 'fill' (imputer_fill_type 'constant' with\n"
            "imputer_fill_value, 'mean' or 'median'); default_value fills what is left at the ends.\n"
            "'linear' draws straight lines over the time stamps of the column ts_icol_loc when one is\n"
            "given (numbers in their own unit, datetimes as instants, zoned ones in UTC; the rows in\n"
            "time order; datetimes on a calendar of business days or months, as the engine forecaster\n"
            "finds it, in steps of that calendar: no time passes over a weekend), else over the row\n"
            "numbers; the nearest observation fills the ends.\n\n"
            "transform and fit_transform return a new two-dimensional float array (one-dimensional\n"
            "for a one-dimensional X; a Series with X's index and name for a Series) for a frame too,\n"
            "datetime columns as milliseconds since 1970-01-01 UTC; X itself is left as it was.  (The imputers previous, fill and next\n"
            "of velmora.transforms.imputers are this class; the other presets there return a frame\n"
            "for a frame.)\n\n"
            "Further keywords are accepted and kept as attributes.")
        .init({vb::kwonly("interpolator_type", "linear"), vb::kwonly("append_tranform", false),
               vb::kwonly("ts_icol_loc", -1), vb::kwonly("ts_ocol_loc", -1),
               vb::kwonly("missing_val_identifier", vb::import_attr("numpy", "nan")),
               vb::kwonly("default_value", py::none()), vb::kwonly("imputer_fill_type", py::none()),
               vb::kwonly("imputer_fill_value", py::none()), vb::kwonly("debug", false), vb::starstar("kwargs")},
              &init)
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object) -> py::object {
                vb::record_feature_names(self, X);
                return self;
            },
            "Nothing to learn but the column names of a frame: returns the interpolator.")
        .method("transform", {vb::arg("X")}, &transform,
                "X with its gaps filled: a new float array, also for a frame (X is left as it was).")
        .method(
            "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object) -> py::object {
                vb::record_feature_names(self, X);
                return transform(self, X);
            },
            "fit(X), then transform(X).")
        .classmethod(
            "get_param_dist", {},
            [](py::object) -> py::object {
                py::dict d;
                d["interpolator_type"] = py::list(py::make_tuple("linear", "prev", "next", "fill"));
                return d;
            },
            "Parameter distributions of a search over the interpolator.")
        .finish();
}
