// velmora.deps.zarn.time_series.models.T2RForecaster: one target forecast as a trend
// (a fitted line, or the previous value) plus a windowed linear model of the residual
// on the past values of the residual and of the exogenous columns
// (core/engine/trend_residual.hpp).
//
// The input has the target in column target_columns[0] and the exogenous columns in
// feature_columns (target excluded).  New data given to the prediction calls are the
// rows that follow the training rows: the model keeps the last training rows it needs
// for its first window, so the first new row is already predictable.
#include <cmath>
#include <string>
#include <vector>

#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "core/engine/trend_residual.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ce = velmora::core::engine;
namespace cw = velmora::core::windows;

namespace velmora::T2RForecaster {
// Filled in by the module initialiser at the bottom, before the Python class is built.
vb::ModuleRef this_module;

namespace {

// The standard normal quantile that leaves 2.5 % in each tail, so the bounds built from it cover
// 95 % only as far as the forecast errors are close to normal.
constexpr double kIntervalZ = 1.959963984540054;  // two-sided 95 %

// An integer of any type (int, bool, numpy integers).
bool is_int(py::handle v) {
    // Only the success of the conversion matters here; the converted number is dropped, and
    // callers convert again when they need it.
    long long unused = 0;
    return vb::try_index(v, unused);
}

// Used both on the constructor argument in fit and on the stored trend_ in fitted, so both accept
// the same two words and anything else raises ValueError.
ce::TrendKind trend_of(py::handle trend) {
    if (vb::is_text(trend, "Linear")) return ce::TrendKind::Linear;
    if (vb::is_text(trend, "Difference")) return ce::TrendKind::Difference;
    vb::raise(vb::exc_ValueError(),
              "trend must be \"Linear\" or \"Difference\", got " + py::repr(trend).cast<std::string>());
}

// The integer test comes first and short-circuits, so a string or None is refused before it is
// compared with 1. what names the parameter in the message.
std::size_t positive_int(py::handle v, const char* what) {
    if (!is_int(v) || vb::lt(v, 1))
        vb::raise(vb::exc_ValueError(),
                  std::string(what) + " must be a positive integer, got " + py::repr(v).cast<std::string>());
    return static_cast<std::size_t>(vb::to_index(v));
}

// The model's columns of X: the target, then every feature column that is not it.
py::list model_columns(py::object self) {
    // The order of this list fixes the layout of every table in the model: the target is column 0
    // and the exogenous columns follow. With target_columns None the target is column 0 of X.
    // Example: target [2] and features [0, 2, 3] give [2, 0, 3]. Only repeats of the target are
    // dropped; a feature listed twice stays twice.
    py::object targets = self.attr("target_columns");
    py::object target = py::int_(0);
    if (!targets.is_none()) {
        if (PyObject_Length(targets.ptr()) != 1)
            vb::raise(vb::exc_ValueError(), "target_columns must hold exactly one column index, got " +
                                                py::repr(targets).cast<std::string>());
        target = targets[py::int_(0)];
    }
    py::list cols;
    cols.append(target);
    py::object features = self.attr("feature_columns");
    if (!features.is_none())
        for (py::handle f : features)
            if (!vb::eq(f, target)) cols.append(f);
    return cols;
}

// X's model columns as a C-contiguous float64 table; a single column may come as a vector.
vb::DoubleArray select(py::object self, py::handle X) {
    if (X.is_none()) vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array, got None");
    // X itself is passed on, not the converted array, because a plain float array no longer
    // carries a frame's column names.
    vb::check_feature_names(self, X);
    vb::DoubleArray a = vb::as_doubles(X);
    py::list cols = model_columns(self);
    if (a.ndim() == 1) {
        // A vector has no second axis to pick from, so it is accepted only when the target is the
        // sole model column. It then becomes an n by 1 table, so that the indexing below works for
        // both shapes.
        if (cols.size() != 1)
            vb::raise(vb::exc_ValueError(),
                      "X is one-dimensional but the model reads " + std::to_string(cols.size()) + " columns");
        a = vb::as_doubles(a.attr("reshape")(-1, 1));
    } else if (a.ndim() != 2) {
        vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array");
    }
    // Indexing with a list of columns makes NumPy copy, so the result does not share memory with
    // the caller's X, and its columns are in model_columns order, not in the order of X.
    vb::DoubleArray out = vb::as_doubles(a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)]);
    const double* p = out.data();
    for (py::ssize_t i = 0; i < out.size(); ++i)
        if (!std::isfinite(p[i])) {
            // Only the selected columns are scanned, so a NaN in a column the model does not read
            // passes. The positions are the columns' places in X, since their places in out would
            // mean nothing to the caller.
            std::vector<long long> positions;
            for (py::handle c : cols) positions.push_back(vb::to_index(c));
            vb::refuse_non_finite(out, positions, vb::RowNames(X), "T2RForecaster");
        }
    return out;
}

// Built on the array's own data pointer, so the array must outlive the view. It must be
// two-dimensional with its rows packed one after another.
cw::MatrixView view_of(const vb::DoubleArray& a) {
    const auto rows = static_cast<std::size_t>(a.shape(0));
    const auto cols = static_cast<std::size_t>(a.shape(1));
    return cw::MatrixView{a.data(), rows, cols, cols};
}

// values holds the matrix row by row and must have exactly rows * cols entries, otherwise the
// reshape raises.
py::object new_matrix(std::size_t rows, std::size_t cols, std::vector<double>& values) {
    vb::DoubleArray out = vb::to_array(values.data(), values.size());
    return out.attr("reshape")(static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols));
}

// The fitted model, read back from the instance's attributes.
struct Fitted {
    ce::TrendResidualFit fit;
    vb::DoubleArray history;  // the last training rows the first window needs
};

// Rebuilds the C++ fit from the attributes that fit stores, on each prediction call. The horizon
// and the column count are not stored separately: they come from the shapes of residual_coef_ (one
// row per step) and history_ (one column per model column).
Fitted fitted(py::object self) {
    py::dict d = self.attr("__dict__");
    // residual_coef_ is the mark of a fitted model. i_lookback_win would not do, because init
    // already sets it, possibly to "auto", which must not reach the integer conversion below.
    if (!d.contains("residual_coef_"))
        vb::raise(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                  "This T2RForecaster instance is not fitted yet. Call 'fit' before using it.");
    Fitted f;
    f.fit.trend = trend_of(d["trend_"]);
    f.fit.lookback = static_cast<std::size_t>(vb::to_index(d["i_lookback_win"]));
    vb::DoubleArray coef = vb::as_doubles(d["residual_coef_"]);
    vb::DoubleArray spread = vb::as_doubles(d["error_scale_"]);
    vb::DoubleArray line = vb::as_doubles(d["trend_coef_"]);
    f.history = vb::as_doubles(d["history_"]);
    f.fit.horizon = static_cast<std::size_t>(coef.shape(0));
    f.fit.columns = static_cast<std::size_t>(f.history.shape(1));
    f.fit.coef.assign(coef.data(), coef.data() + coef.size());
    f.fit.spread.assign(spread.data(), spread.data() + spread.size());
    // Same order as fit writes trend_coef_: intercept first, then slope.
    f.fit.intercept = line.data()[0];
    f.fit.slope = line.data()[1];
    f.fit.n_train = static_cast<std::size_t>(vb::to_index(d["n_samples_"]));
    return f;
}

// History rows followed by the new rows.
struct Series {
    // Row-major, fit.columns values per row. The view points into this vector, so it is valid only
    // while the Series lives and the vector is not resized.
    std::vector<double> values;
    std::size_t rows = 0;
    double t0 = 0.0;  // training time of row 0
    cw::MatrixView view(std::size_t cols) const { return cw::MatrixView{values.data(), rows, cols, cols}; }
};

// rows must point to n_rows * fit.columns values in model_columns order; a null pointer is fine
// with n_rows 0, as the inserted range is then empty. Example: 100 training rows with 13 kept and
// 5 new rows give 18 rows, t0 = 87, and the first new row sits at index 13, which is time 100.
Series joined(const Fitted& f, const double* rows, std::size_t n_rows) {
    Series s;
    const std::size_t cols = f.fit.columns;
    const auto kept = static_cast<std::size_t>(f.history.shape(0));
    s.values.assign(f.history.data(), f.history.data() + kept * cols);
    s.values.insert(s.values.end(), rows, rows + n_rows * cols);
    s.rows = kept + n_rows;
    // The subtraction is unsigned, so it relies on kept never exceeding n_train; fit ensures this
    // by cutting the history out of the training rows.
    s.t0 = static_cast<double>(f.fit.n_train - kept);
    return s;
}

// One forecast origin, placed just past the last joined row, with all horizon steps from there.
// Without new rows the first step is therefore time n_train; with 5 new rows it is n_train + 5.
std::vector<double> horizon_forecast(const Fitted& f, const Series& s) {
    std::vector<double> out(f.fit.horizon);
    ce::forecast_levels(f.fit, s.view(f.fit.columns), s.t0, s.rows, 1, f.fit.horizon, out.data());
    return out;
}

// One forecast origin per new row, starting at the index where the history ends, with steps values
// for each. Example: 13 history rows, 5 new rows and 3 steps use origins 13 to 17 and give 15
// values, three per new row. The row count goes back through rows so that the caller can shape the
// result.
std::vector<double> sliding(const Fitted& f, py::object self, py::handle X, std::size_t steps, std::size_t& rows) {
    vb::DoubleArray x = select(self, X);
    rows = static_cast<std::size_t>(x.shape(0));
    const Series s = joined(f, x.data(), rows);
    const auto first = static_cast<std::size_t>(f.history.shape(0));
    std::vector<double> out(rows * steps);
    // Plain buffers of our own: long runs leave the GIL to other threads.
    if (rows > 0)
        vb::without_gil(vb::work_of(rows * steps, f.fit.design_width()), [&] {
            // Runs without the GIL, so it may touch only C++ data: everything that needs Python
            // objects, such as select and joined, has to be finished before this point.
            ce::forecast_levels(f.fit, s.view(f.fit.columns), s.t0, first, rows, steps, out.data());
        });
    return out;
}

// ---------------------------------------------------------------- methods

py::object init(py::object self, py::object trend, py::object target_columns, py::object feature_columns,
                py::object residual, py::object lookback_win, py::object pred_win) {
    // Values are stored untouched and unchecked, following the scikit-learn convention that the
    // constructor only records its parameters; fit does the checking. The attribute names must
    // equal the argument names, because get_params looks them up that way.
    self.attr("trend") = trend;
    self.attr("target_columns") = target_columns;
    self.attr("feature_columns") = feature_columns;
    self.attr("residual") = residual;
    self.attr("lookback_win") = lookback_win;
    self.attr("pred_win") = pred_win;
    // Read before fitting by callers that chain lookbacks: "auto" until fit resolves it.
    self.attr("i_lookback_win") = lookback_win;
    return py::none();
}

py::object fit(py::object self, py::object X, py::object) {
    vb::refuse_column_names_of(self, {"target_columns", "feature_columns"}, X);
    model_columns(self);  // more than one target is refused first
    vb::refuse_positions_past_of(self, {"target_columns", "feature_columns"}, X);
    // Done before select runs, because select calls check_feature_names on this same instance.
    vb::record_feature_names(self, X);
    const ce::TrendKind trend = trend_of(self.attr("trend"));
    py::object residual = self.attr("residual");
    if (!vb::is_text(residual, "Linear"))
        vb::raise(vb::exc_ValueError(), "residual must be \"Linear\", got " + py::repr(residual).cast<std::string>());
    const std::size_t horizon = positive_int(self.attr("pred_win"), "pred_win");
    py::object lookback_win = self.attr("lookback_win");
    const bool automatic = vb::is_text(lookback_win, "auto");
    // Called for its check alone; the number is read further down, once X has been validated too.
    if (!automatic) positive_int(lookback_win, "lookback_win");

    vb::DoubleArray x = select(self, X);
    const cw::MatrixView view = view_of(x);
    std::size_t lookback = 0;
    // x is this call's own copy of the columns: the fits below read it without the GIL
    // when they are long.
    const std::size_t work = vb::work_of(view.rows * view.cols, horizon + 8);
    if (automatic) {
        lookback = vb::without_gil(work, [&] { return ce::auto_lookback(view, trend, horizon); });
        // Zero is the signal that no lookback could be chosen. The message quotes the smallest
        // possible need, that of a lookback of 1.
        if (lookback == 0)
            vb::raise(vb::exc_ValueError(), "too few rows to fit: horizon " + std::to_string(horizon) +
                                                " needs at least " +
                                                std::to_string(ce::min_training_rows(trend, 1, horizon)) +
                                                " rows, got " + std::to_string(view.rows));
    } else {
        lookback = static_cast<std::size_t>(vb::to_index(lookback_win));
    }
    ce::TrendResidualFit f;
    std::string error;
    // The engine reports failure through its return value and error text, so the Python exception
    // is raised only afterwards, when the GIL is held again.
    const bool ok = vb::without_gil(vb::work_of(work, lookback),
                                    [&] { return ce::fit_trend_residual(view, trend, lookback, horizon, f, error); });
    if (!ok) vb::raise(vb::exc_ValueError(), error);

    // Used as the number of rows that must precede the first forecast, and so as the number of
    // training rows to keep for prediction.
    const std::size_t kept = ce::first_usable_anchor(f);
    const std::size_t width = f.design_width();
    std::vector<double> line{f.intercept, f.slope};
    // Copies the last kept rows, oldest first. Example: 100 rows of 3 columns with kept 13 copy
    // values 261 to 299, which are 39 values or 13 rows.
    std::vector<double> tail(x.data() + (view.rows - kept) * view.cols, x.data() + view.rows * view.cols);
    // The fitted attributes are written only once the fit has succeeded, so an error above leaves
    // the coefficients of an earlier fit in place. trend_ is a separate copy of the setting, so
    // changing trend later does not alter how stored coefficients are read.
    self.attr("trend_") = self.attr("trend");
    self.attr("trend_coef_") = vb::to_array(line.data(), 2);
    self.attr("residual_coef_") = new_matrix(horizon, width, f.coef);
    self.attr("error_scale_") = vb::to_array(f.spread.data(), f.spread.size());
    self.attr("history_") = new_matrix(kept, view.cols, tail);
    self.attr("n_samples_") = vb::host_int(static_cast<long long>(view.rows));
    // Replaces the constructor's value, "auto" included, with the lookback actually used; fitted
    // reads this number back.
    self.attr("i_lookback_win") = vb::host_int(static_cast<long long>(lookback));
    return self;
}

py::object predict(py::object self, py::object X, py::object supporting_features) {
    const Fitted f = fitted(self);
    if (!supporting_features.is_none()) {
        // Checked as every forecaster checks them, though the forecast does not read them.
        vb::FutureRowsWanted want;
        want.steps = static_cast<long long>(f.fit.horizon);
        // One less than the model's columns, because the target is not part of the future rows.
        want.width = static_cast<long long>(f.fit.columns) - 1;
        want.kind = "exogenous column";
        want.order = "(the columns after the target)";
        py::list drivers = model_columns(self);
        // Drops the target, which model_columns puts first, so that the names match the width
        // above: [2, 0, 3] becomes [0, 3].
        drivers.attr("pop")(0);
        want.owner = self;  // a frame's columns by the names of the fit frame
        want.names = vb::fitted_names_at(self, drivers);
        vb::future_rows(supporting_features, want);
    }
    std::vector<double> out;
    if (X.is_none()) {
        // No new rows: the kept history alone supplies the window, and the forecast starts right
        // after training.
        out = horizon_forecast(f, joined(f, nullptr, 0));
    } else {
        vb::DoubleArray x = select(self, X);
        out = horizon_forecast(f, joined(f, x.data(), static_cast<std::size_t>(x.shape(0))));
    }
    return new_matrix(out.size(), 1, out);
}

py::object predict_sliding_window(py::object self, py::object X) {
    const Fitted f = fitted(self);
    std::size_t rows = 0;
    // With a single step the buffer already holds one value per new row, so it is returned as a
    // flat vector and not as a matrix.
    std::vector<double> out = sliding(f, self, X, 1, rows);
    return vb::to_array(out.data(), out.size());
}

py::object predict_multi_step_sliding_window(py::object self, py::object X, py::object pred_win) {
    const Fitted f = fitted(self);
    const std::size_t steps = positive_int(pred_win, "pred_win");
    // Each step ahead has its own row of coefficients, so there is nothing to forecast with beyond
    // the fitted horizon. Fewer steps are fine.
    if (steps > f.fit.horizon)
        vb::raise(vb::exc_ValueError(),
                  "pred_win " + std::to_string(steps) + " exceeds the fitted horizon " + std::to_string(f.fit.horizon));
    std::size_t rows = 0;
    std::vector<double> out = sliding(f, self, X, steps, rows);
    return new_matrix(rows, steps, out);
}

py::object predict_interval(py::object self, py::object c) {
    const Fitted f = fitted(self);
    std::vector<double> mean;
    if (c.is_none()) {
        mean = horizon_forecast(f, joined(f, nullptr, 0));
    } else {
        vb::DoubleArray a = vb::as_doubles(c);
        // Unlike in select, a vector is accepted here even when the model has exogenous columns.
        // Other shapes go through select with the original c, which still carries any column
        // names.
        if (a.ndim() != 1) {
            vb::DoubleArray x = select(self, c);
            mean = horizon_forecast(f, joined(f, x.data(), static_cast<std::size_t>(x.shape(0))));
        } else {
            // The target alone: exogenous columns keep their last training values.
            const std::size_t cols = f.fit.columns;
            const auto n = static_cast<std::size_t>(a.size());
            // Start of the last kept training row. With 13 kept rows of 3 columns this is offset
            // 36.
            const double* last = f.history.data() + (static_cast<std::size_t>(f.history.shape(0)) - 1) * cols;
            std::vector<double> rows(n * cols);
            for (std::size_t i = 0; i < n; ++i) {
                // select is bypassed on this path, so the finite check has to be made here.
                if (!std::isfinite(a.data()[i]))
                    vb::raise(vb::exc_ValueError(), "input contains NaN or infinite values");
                rows[i * cols] = a.data()[i];
                // Starts at 1 because column 0 is the target, just filled from the input.
                for (std::size_t k = 1; k < cols; ++k) rows[i * cols + k] = last[k];
            }
            mean = horizon_forecast(f, joined(f, rows.data(), n));
        }
    }
    // Lower and upper bounds alternate, so the reshape to two columns puts each step on its own
    // row. Example: a mean of 10 with a spread of 2 gives about 6.08 and 13.92. The spread comes
    // from the training fit, so new rows move the centre of an interval but not its width.
    std::vector<double> bounds(2 * mean.size());
    for (std::size_t s = 0; s < mean.size(); ++s) {
        bounds[2 * s] = mean[s] - kIntervalZ * f.fit.spread[s];
        bounds[2 * s + 1] = mean[s] + kIntervalZ * f.fit.spread[s];
    }
    return new_matrix(mean.size(), 2, bounds);
}

}  // namespace
}  // namespace velmora::T2RForecaster

PYBIND11_MODULE(T2RForecaster, m) {
    using namespace velmora::T2RForecaster;
    this_module.set(m);
    // The constructor arguments listed here must stay in step with init: same order, and the same
    // names as the attributes it sets, which BaseEstimator's parameter handling depends on.
    vb::ClassBuilder(m, "T2RForecaster", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Trend-and-residual forecaster of one target: a linear or differenced trend plus a\n"
            "windowed linear model of the residual on the past values of the residual and the\n"
            "exogenous columns, one regression per horizon step.")
        .init(
            {vb::arg("trend", "Linear"), vb::arg("target_columns", py::none()), vb::arg("feature_columns", py::none()),
             vb::arg("residual", "Linear"), vb::arg("lookback_win", "auto"), vb::arg("pred_win", 12)},
            &init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits the trend and the residual model on X; returns the model.")
        .method("predict", {vb::kwonly("X", py::none()), vb::kwonly("supporting_features", py::none())}, &predict,
                "The pred_win forecasts (one column) after the training rows, or after the new rows X.\n"
                "supporting_features (future exogenous rows, pred_win or more by one column per exogenous\n"
                "column, finite) is checked like every forecaster's and not read: exogenous columns enter\n"
                "through their past values only.")
        .method("predict_sliding_window", {vb::arg("X")}, &predict_sliding_window,
                "One-step forecasts of every new row of X from the rows before it.")
        .method("predict_multi_step_sliding_window", {vb::arg("X"), vb::arg("pred_win")},
                &predict_multi_step_sliding_window,
                "For every new row of X, the forecasts of it and the pred_win - 1 rows after it.")
        .method("predict_interval", {vb::arg("X", py::none())}, &predict_interval,
                "95 % intervals (lower, upper) of the horizon forecasts (+- 1.96 x each step's in-sample\n"
                "root mean squared error), after the training rows or\n"
                "after the new rows X (a vector: the target alone, exogenous columns held at their\n"
                "last training values).")
        .finish();
}
