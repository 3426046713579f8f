// velmora.deps.zarn.time_series.models.DriftFanPredictor: several targets forecast at
// once by one trend-and-residual model (T2RForecaster) per target column.  The model of
// target t sees the columns [t] followed by the exogenous columns (the feature columns
// that are not targets), its own target first.  Fitting, forecasting and intervals run
// the targets in turn, or as joblib tasks when more than one job is allowed; the two
// sliding-window predictions always go through joblib.  Answers are joined in target
// order.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "bind/column_args.hpp"
#include "bind/datetimes.hpp"
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/lookback.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::DriftFanPredictor {
vb::ModuleRef this_module;

namespace {

const char* const kInvalidLookback = "invalid lookback window!";

py::object np() { return vb::import("numpy"); }

std::vector<long long> model_columns(py::object self);

// A pandas frame as the table of its values, so that column positions refer to the
// frame's columns (once checked against the names fit saw); any other input is kept.
// Dates in a column no model reads (the time column: the rows' stamps) are read as
// numbers, so that they do not keep the rows from reading as one table of numbers.
py::object positional(py::object self, py::object X) {
    vb::check_feature_names(self, X);
    std::vector<long long> read;
    try {
        read = model_columns(self);
        X = vb::unread_dates_as_numbers(X, read);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;  // roles fit refuses
    }
    if (vb::hasattr(X, "iloc") && vb::hasattr(X, "columns")) return vb::as_matrix(X);
    return X;
}

// The fitted model of the target at position idx; scikit-learn's NotFittedError before a
// fit has built any.
py::object trained_model(py::handle self, py::handle idx) {
    py::object models = self.attr("trained_models");
    if (py::len(models) == 0) vb::raise_not_fitted(self);
    return models[idx];
}

py::object all_rows(py::handle X, py::handle columns) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
}

// [target] followed by the exogenous columns.
py::list columns_of(py::handle target, const py::list& exogenous) {
    py::list cols;
    cols.append(target);
    for (py::handle e : exogenous) cols.append(e);
    return cols;
}

py::object run_parallel(py::object self, const py::list& tasks) {
    return this_module.get("Parallel")(py::arg("n_jobs") = self.attr("n_jobs"))(tasks);
}

bool parallel(py::object self) { return vb::gt(self.attr("n_jobs"), 1); }

// The answers of every target joined side by side; with a single trained model its
// answer is the result.  No answer at all is refused rather than returned empty.
py::object join_blocks(const py::list& blocks, std::size_t trained) {
    if (blocks.empty()) vb::raise(vb::exc_ValueError(), "no target columns: there is nothing to predict");
    if (trained > 1) return np().attr("hstack")(blocks);
    return blocks[blocks.size() - 1];
}

// ---------------------------------------------------------------- column roles

py::object get_exogenous_cols(py::object self) {
    py::list out;
    py::object features = self.attr("feature_columns");
    if (features.is_none()) return std::move(out);  // no feature columns: the targets only
    py::object targets = self.attr("target_columns");
    for (py::handle f : features)
        if (!vb::contains(targets, f)) out.append(f);
    return std::move(out);
}

py::object check_meta_data(py::object self) {
    py::object features = self.attr("feature_columns");
    if (features.is_none()) return py::none();  // the targets only
    py::object targets = py::set(self.attr("target_columns"));
    if (!vb::truth(targets.attr("issubset")(py::set(features))))
        vb::raise(vb::exc_Exception(), "1 or more `target_col_index` are not present in `feature_col_index`");
    return py::none();
}

py::object is_exogenous_pipeline(py::object self) {
    py::object features = self.attr("feature_columns");
    if (features.is_none()) return py::bool_(false);
    py::object targets = self.attr("target_columns");
    if (py::len(features) == py::len(targets)) return py::bool_(false);
    return py::bool_(vb::truth(py::set(targets).attr("issubset")(py::set(features))));
}

py::object adjust_indices(py::object self, py::object target_columns, py::object feature_columns) {
    if (vb::truth(self.attr("is_exogenous_pipeline_")))
        vb::raise(vb::exc_RuntimeError(), "Should not call adjust_indices on an exogenous pipeline");
    self.attr("target_columns") = target_columns;
    self.attr("feature_columns") = feature_columns;
    return py::none();
}

// ---------------------------------------------------------------- lookback

py::object get_lookback_window(py::object self) {
    if (!vb::hasattr(self, "lookback_window_")) {  // pickles older than the lookback attributes
        self.attr("lookback_window_") = py::str("auto");
        self.attr("is_auto_lookback_win_") = py::bool_(true);
    }
    if (vb::truth(self.attr("is_auto_lookback_win_"))) {
        py::object models = self.attr("trained_models");
        if (py::len(models) == 0) return self.attr("lookback_window_");
        py::list values;
        for (py::handle m : models) values.append(m.attr("i_lookback_win"));
        return vb::import_attr("builtins", "max")(values);
    }
    py::object v = self.attr("lookback_window_");
    if (PyLong_Check(v.ptr()) || vb::is_integer(v)) return v;
    vb::raise(vb::exc_Exception(), kInvalidLookback);
}

py::object set_lookback_window(py::object self, py::object value) {
    self.attr("is_auto_lookback_win_") = py::bool_(vb::is_text(value, "auto"));
    self.attr("lookback_window_") = value;
    return py::none();
}

// ---------------------------------------------------------------- construction

py::object init(py::object self, py::object time_column, py::object feature_columns, py::object target_columns,
                py::object trend, py::object residual, py::object lookback_win, py::object pred_win,
                py::object n_jobs) {
    self.attr("time_column") = time_column;
    self.attr("feature_columns") = feature_columns;
    self.attr("target_columns") = target_columns;
    self.attr("trained_models") = py::list();
    self.attr("trend") = trend;
    self.attr("residual") = residual;
    if (!vb::is_text(lookback_win, "auto") && !PyLong_Check(lookback_win.ptr()) && !vb::is_integer(lookback_win))
        vb::raise(vb::exc_Exception(), kInvalidLookback);
    self.attr("lookback_window") = lookback_win;
    self.attr("pred_win") = pred_win;
    self.attr("n_jobs") = vb::optimized_n_jobs(n_jobs, py::int_(py::len(target_columns)), this_module.get("cpu_count"));
    return py::none();
}

// ---------------------------------------------------------------- fitting

py::object fit_single_model(py::object self, py::object X, py::object idx, py::object i) {
    py::object part = all_rows(X, i);
    py::object model = self.attr("trained_models")[idx];
    model.attr("fit")(part);
    return model;
}

py::object sequential_fit(py::object self, py::object X, py::object) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::object models = self.attr("trained_models");
    Py_ssize_t idx = 0;
    for (py::handle t : self.attr("target_columns")) {
        py::object part = all_rows(X, columns_of(t, exogenous));
        models[py::int_(idx++)].attr("fit")(part);
    }
    return py::none();
}

py::object parallel_fit(py::object self, py::object X, py::object) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::object delayed = this_module.get("delayed");
    py::object task = self.attr("_fit_single_model");
    py::list tasks;
    Py_ssize_t idx = 0;
    for (py::handle t : self.attr("target_columns")) tasks.append(delayed(task)(X, idx++, columns_of(t, exogenous)));
    self.attr("trained_models") = py::list(run_parallel(self, tasks));
    return py::none();
}

// One model per target, built into a list of its own: in automatic mode the first model
// gets "auto" and every later one the largest lookback of the models built before it.
py::list build_models(py::object self, const py::list& layout) {
    py::object factory = this_module.get("T2RForecaster");
    const bool automatic = vb::truth(self.attr("is_auto_lookback_win_"));
    py::object max_ = vb::import_attr("builtins", "max");
    py::list models;
    for (py::handle t : self.attr("target_columns")) {
        (void)t;
        py::object lookback;
        if (!automatic) {
            lookback = self.attr("lookback_win");
        } else if (models.empty()) {
            lookback = self.attr("lookback_window_");
        } else {
            py::list values;
            for (py::handle m : models) values.append(m.attr("i_lookback_win"));
            lookback = max_(values);
        }
        py::list own_target;
        own_target.append(0);
        models.append(factory(py::arg("trend") = self.attr("trend"), py::arg("target_columns") = own_target,
                              py::arg("feature_columns") = layout, py::arg("residual") = self.attr("residual"),
                              py::arg("lookback_win") = lookback, py::arg("pred_win") = self.attr("pred_win")));
    }
    return models;
}

// The columns the models read (every target, then the exogenous columns) as positions.
std::vector<long long> model_columns(py::object self) {
    std::vector<long long> cols;
    for (py::handle t : self.attr("target_columns")) cols.push_back(vb::to_index(t));
    for (py::handle e : self.attr("_get_exogenous_cols")()) cols.push_back(vb::to_index(e));
    return cols;
}

// A value the models cannot take (NaN or infinite, in a column they read) is refused
// naming its column and row of the caller's X: the models see only their own columns,
// whose positions are not the caller's.  With `nan_only`, NaN in any column is (the rows
// to forecast from).
void refuse_non_finite(py::object self, py::handle given, py::handle table, bool nan_only) {
    py::object a;
    try {
        a = np().attr("asarray")(table, py::arg("dtype") = np().attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return;  // the models say what is wrong with it
    }
    const vb::RowNames names(given, self.attr("time_column"));
    if (nan_only) {
        if (vb::to_index(a.attr("ndim")) == 1) a = a.attr("reshape")(-1, 1);  // one column
        vb::refuse_non_finite(a, {}, names, "DriftFanPredictor", false);
        return;
    }
    if (vb::to_index(a.attr("ndim")) != 2) return;
    std::vector<long long> cols = model_columns(self);
    const long long width = vb::to_index(a.attr("shape")[py::int_(1)]);
    for (long long c : cols)
        if (c < -width || c >= width) return;  // the models refuse the position
    py::list listed;
    for (long long& c : cols) {
        if (c < 0) c += width;
        listed.append(c);
    }
    vb::refuse_non_finite(a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), listed)], cols, names,
                          "DriftFanPredictor");
}

// Every model selects all rows and a list of columns: a table of another shape would
// fail there with numpy's indexing error, which says nothing of what to give.
void require_table(py::handle X) {
    py::object shape = np().attr("shape")(X);
    if (py::len(shape) != 2)
        vb::raise(vb::exc_ValueError(),
                  "X must be two-dimensional (rows x columns: the target and feature columns), got shape " +
                      vb::str_of(shape).cast<std::string>() +
                      (py::len(shape) == 1 ? "; one series is X.reshape(-1, 1), with target_columns=[0]" : ""));
}

// X for a prediction from given rows: numbers (as predict reads them), a table, and no
// NaN in the columns the models read.
py::object prediction_rows(py::object self, py::object X) {
    const py::object given = X;
    X = positional(self, X);
    X = this_module.get("check_array")(X, py::arg("dtype") = np().attr("float64"), py::arg("ensure_all_finite") = false,
                                       py::arg("ensure_2d") = false, py::arg("ensure_min_samples") = 0);
    require_table(X);
    refuse_non_finite(self, given, X, true);
    return X;
}

py::object fit(py::object self, py::object X, py::object) {
    vb::refuse_column_names_of(self, {"target_columns", "feature_columns"}, X);
    vb::refuse_positions_past_of(self, {"target_columns", "feature_columns"}, X);
    vb::record_feature_names(self, X);
    const py::object given = X;
    {
        // Dates in a column a model reads would fail in its words, which name no column.
        py::list read;
        try {
            for (long long c : model_columns(self)) read.append(c);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            read = py::list();  // roles that are no positions: refused below, in this class's words
        }
        const long long dated = vb::first_dated_column(X, read);
        if (dated >= 0) vb::refuse_dated_column(X, dated, "DriftFanPredictor", "");
        const long long spans = vb::first_time_span_column(X, read);
        if (spans >= 0) vb::refuse_time_span_column(X, spans, "DriftFanPredictor");
        // a missing stamp in the time column: predict would refuse the rows holding it
        std::vector<long long> positions;
        for (py::handle c : read) positions.push_back(vb::to_index(c));
        if (py::len(read) > 0) vb::refuse_missing_stamps(X, positions, "DriftFanPredictor", vb::RowNames(X));
    }
    X = positional(self, X);
    require_table(X);
    self.attr("_check_meta_data")();
    refuse_non_finite(self, given, X, false);
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::list layout;
    const std::size_t k = exogenous.size();
    for (std::size_t c = 0; c < (k > 0 ? k + 1 : 1); ++c) layout.append(c);

    // Held models are trained again only when there is one per target; otherwise (first
    // fit, or the number of targets changed) a complete new list replaces them, and a
    // failed fit of new models leaves the estimator without models rather than with a
    // list that does not match its targets.
    py::object held = self.attr("trained_models");
    const bool rebuild = py::len(held) != py::len(self.attr("target_columns"));
    if (rebuild) {
        py::object(self.attr("lookback_window"));  // fills the lookback attributes of an old pickle
        py::list models = build_models(self, layout);
        self.attr("trained_models") = models;
    }
    try {
        if (parallel(self))
            self.attr("_parallel_fit")(X);
        else
            self.attr("_sequential_fit")(X);
    } catch (...) {
        if (rebuild) self.attr("trained_models") = py::len(held) == 0 ? held : py::list();
        throw;
    }
    return self;
}

// ---------------------------------------------------------------- forecast

py::dict prediction_args(py::object supporting_features) {
    py::dict kw;
    kw["supporting_features"] = supporting_features;
    return kw;
}

py::object forecast_blocks(py::object self, const py::list& answers) {
    const std::size_t trained = py::len(self.attr("trained_models"));
    py::list blocks;
    for (py::handle a : answers) blocks.append(trained > 1 ? np().attr("reshape")(a, py::make_tuple(-1, 1)) : a);
    py::object joined = join_blocks(blocks, trained);
    return np().attr("reshape")(np().attr("ravel")(joined), py::make_tuple(-1, trained));
}

py::object predict_one(py::object self, py::object X, py::object idx, py::object index,
                       py::object supporting_features) {
    py::dict kw = prediction_args(supporting_features);
    py::object model = trained_model(self, idx);
    if (X.is_none()) return model.attr("predict")(**kw);
    return model.attr("predict")(py::arg("X") = all_rows(X, index), **kw);
}

py::object sequential_predict(py::object self, py::object X, py::object supporting_features) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::list answers;
    Py_ssize_t j = 0;
    for (py::handle t : self.attr("target_columns")) {
        py::object idx = py::int_(j++);
        if (X.is_none()) {
            answers.append(predict_one(self, X, idx, py::none(), supporting_features));
            continue;
        }
        try {
            answers.append(predict_one(self, X, idx, columns_of(t, exogenous), supporting_features));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            vb::raise(vb::exc_Exception(),
                      "Invalid input is specified for the model: " + py::str(e.value()).cast<std::string>() +
                          ". Correct the input and try again.");
        }
    }
    return forecast_blocks(self, answers);
}

py::object parallel_predict(py::object self, py::object X, py::object supporting_features) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::object delayed = this_module.get("delayed");
    py::object task = self.attr("_predict");
    py::dict kw = prediction_args(supporting_features);
    py::list tasks;
    Py_ssize_t j = 0;
    for (py::handle t : self.attr("target_columns"))
        tasks.append(delayed(task)(X, j++, columns_of(t, exogenous), **kw));
    return forecast_blocks(self, py::list(run_parallel(self, tasks)));
}

// Future exogenous rows are checked as every forecaster checks them: one row per step of
// pred_win and one column per exogenous column, every value finite.  The per-target models
// forecast from the past values of the exogenous columns; the rows pass on to them.
py::object checked_future_rows(py::object self, py::object rows) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    vb::FutureRowsWanted want;
    want.steps = vb::to_index(self.attr("pred_win"));
    want.width = static_cast<long long>(py::len(exogenous));
    want.kind = "exogenous column";
    want.order = vb::str_of(exogenous).cast<std::string>();
    want.owner = self;  // a frame's columns by the names of the fit frame
    want.names = vb::fitted_names_at(self, exogenous);
    return vb::future_rows(rows, want);
}

py::object predict(py::object self, py::object X, py::object supporting_features, py::object prediction_type) {
    if (!X.is_none()) X = prediction_rows(self, X);
    if (!prediction_type.is_none()) {
        const std::string kind = prediction_type.attr("lower")().cast<std::string>();
        if (kind == "sliding") {
            // The windows read their exogenous values from the rows of X.
            if (!supporting_features.is_none())
                vb::refuse_rows_over_X(supporting_features, "exogenous column",
                                       py::len(self.attr("_get_exogenous_cols")()) > 0, "sliding-window prediction");
            py::object pred_win = self.attr("pred_win");
            if (vb::eq(pred_win, py::int_(1))) return self.attr("predict_sliding_window")(X);
            if (vb::gt(pred_win, 1)) return self.attr("predict_multi_step_sliding_window")(X, pred_win);
            vb::raise(vb::exc_Exception(), "prediction type not supported");
        }
        if (kind != "forecast") vb::raise(vb::exc_Exception(), "prediction type not supported");
    }
    if (!supporting_features.is_none()) supporting_features = checked_future_rows(self, supporting_features);
    py::dict kw = prediction_args(supporting_features);
    if (parallel(self)) return self.attr("_parallel_predict")(X, **kw);
    return self.attr("_sequential_predict")(X, **kw);
}

// ---------------------------------------------------------------- sliding windows

py::list sliding_tasks(py::object self, py::object X, const char* task_name, py::object pred_win) {
    py::list exogenous = self.attr("_get_exogenous_cols")();
    py::object delayed = this_module.get("delayed");
    py::object task = self.attr(task_name);
    py::list tasks;
    Py_ssize_t j = 0;
    for (py::handle t : self.attr("target_columns")) {
        if (pred_win.is_none())
            tasks.append(delayed(task)(X, j++, columns_of(t, exogenous)));
        else
            tasks.append(delayed(task)(X, j++, columns_of(t, exogenous), pred_win));
    }
    py::list answers(run_parallel(self, tasks));
    self.attr("ret_ans") = answers;
    return answers;
}

py::object predict_single_model(py::object self, py::object X, py::object idx, py::object i) {
    return trained_model(self, idx).attr("predict_sliding_window")(all_rows(X, i));
}

py::object predict_single_multi_step_model(py::object self, py::object X, py::object idx, py::object i,
                                           py::object pred_win) {
    return trained_model(self, idx).attr("predict_multi_step_sliding_window")(all_rows(X, i), pred_win);
}

py::object parallel_predict_sliding_window(py::object self, py::object X) {
    py::list answers = sliding_tasks(self, X, "_predict_single_model", py::none());
    // Shorter answers are padded with NaN at their end.
    return vb::import_attr("pandas", "DataFrame")(answers).attr("T").attr("values");
}

py::object predict_sliding_window(py::object self, py::object X) {
    X = positional(self, X);
    py::object joined = self.attr("_parallel_predict_sliding_window")(X);
    return np().attr("reshape")(joined, py::make_tuple(-1, py::len(self.attr("trained_models"))));
}

[[noreturn]] void out_of_bounds(long long index, int axis, long long size) {
    vb::raise(vb::exc_IndexError(), "index " + std::to_string(index) + " is out of bounds for axis " +
                                        std::to_string(axis) + " with size " + std::to_string(size));
}

// R[r, h * k + j] = B_j[r, h] for the n rows of the first answer: step-major columns,
// targets in order within a step.
py::object parallel_predict_multi_step_sliding_window(py::object self, py::object X, py::object pred_win) {
    py::list answers = sliding_tasks(self, X, "_predict_single_multi_step_model", pred_win);
    const auto k = static_cast<long long>(py::len(self.attr("trained_models")));
    const long long w = vb::to_index(pred_win);
    const long long width = w * k;
    std::vector<vb::DoubleArray> blocks;
    for (py::handle a : answers) {
        vb::DoubleArray b = vb::as_doubles(a);
        if (b.ndim() != 2) vb::raise(vb::exc_IndexError(), "a multi-step answer must be two-dimensional");
        blocks.push_back(b);
    }
    if (blocks.empty()) vb::raise(vb::exc_IndexError(), "list index out of range");
    const long long n = static_cast<long long>(blocks[0].shape(0));
    vb::DoubleArray out = vb::new_doubles(static_cast<std::size_t>(n * width));
    double* R = out.mutable_data();
    std::fill(R, R + n * width, std::numeric_limits<double>::quiet_NaN());
    for (long long j = 0; j < static_cast<long long>(blocks.size()); ++j) {
        const vb::DoubleArray& b = blocks[static_cast<std::size_t>(j)];
        const long long rows = b.shape(0), cols = b.shape(1);
        if (n > 0 && rows < n) out_of_bounds(rows, 0, rows);
        if (n > 0 && w > 0 && cols < w) out_of_bounds(cols, 1, cols);
        if (n > 0 && w > 0 && j >= k) out_of_bounds(j, 1, width);
        const double* B = b.data();
        for (long long r = 0; r < n; ++r)
            for (long long h = 0; h < w; ++h) R[r * width + h * k + j] = B[r * cols + h];
    }
    return out.attr("reshape")(n, width);
}

py::object predict_multi_step_sliding_window(py::object self, py::object X, py::object pred_win) {
    X = positional(self, X);
    py::object joined = self.attr("_parallel_predict_multi_step_sliding_window")(X, pred_win);
    return np().attr("reshape")(joined, py::make_tuple(-1, py::len(self.attr("trained_models"))));
}

// ---------------------------------------------------------------- intervals

// Each model is handed its target column alone: it holds the exogenous columns at their
// last training values (predict reads them from X).
py::object predict_proba_one(py::object self, py::object X, py::object idx, py::object index) {
    py::object model = trained_model(self, idx);
    if (X.is_none()) return model.attr("predict_interval")();
    return model.attr("predict_interval")(all_rows(X, index));
}

py::object interval_blocks(py::object self, const py::list& answers) {
    py::list blocks;
    for (py::handle a : answers) blocks.append(np().attr("reshape")(a, py::make_tuple(-1, 1, 2)));
    return join_blocks(blocks, py::len(self.attr("trained_models")));
}

py::object sequential_predict_proba(py::object self, py::object X) {
    py::list answers;
    Py_ssize_t idx = 0;
    for (py::handle t : self.attr("target_columns"))
        answers.append(predict_proba_one(self, X, py::int_(idx++), py::reinterpret_borrow<py::object>(t)));
    return interval_blocks(self, answers);
}

py::object parallel_predict_proba(py::object self, py::object X) {
    py::object delayed = this_module.get("delayed");
    py::object task = self.attr("_predict_proba");
    py::list tasks;
    Py_ssize_t idx = 0;
    for (py::handle t : self.attr("target_columns")) tasks.append(delayed(task)(X, idx++, t));
    return interval_blocks(self, py::list(run_parallel(self, tasks)));
}

py::object predict_proba(py::object self, py::object X) {
    // Checked as predict checks it: the bounds are those of predict(X)'s forecast.
    if (!X.is_none()) X = prediction_rows(self, X);
    if (parallel(self)) return self.attr("_parallel_predict_proba")(X);
    return self.attr("_sequential_predict_proba")(X);
}

}  // namespace
}  // namespace velmora::DriftFanPredictor

PYBIND11_MODULE(DriftFanPredictor, m) {
    using namespace velmora::DriftFanPredictor;
    this_module.set(m);
    // Names looked up at call time (callers and tests may replace them).
    m.attr("T2RForecaster") = vb::import_from("velmora.deps.zarn.time_series.models.T2RForecaster", "T2RForecaster");
    m.attr("StateSpaceEstimator") = vb::import_from("velmora.deps.zarn.time_series.models.base", "StateSpaceEstimator");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("check_array") = vb::import_attr("sklearn.utils", "check_array");
    m.attr("Parallel") = vb::import_attr("joblib", "Parallel");
    m.attr("delayed") = vb::import_attr("joblib", "delayed");
    m.attr("cpu_count") = vb::import_attr("multiprocessing", "cpu_count");

    py::list default_targets;  // shared by every instance built without target_columns
    default_targets.append(0);
    py::list no_targets, no_features;  // shared defaults of _adjust_indices

    py::object estimator = m.attr("BaseEstimator");
    py::object marker = m.attr("StateSpaceEstimator");
    vb::ClassBuilder(m, "DriftFanPredictor", {estimator, marker})
        .doc(
            "Forecasts several target columns with one trend-and-residual model per target;\n"
            "each model sees its own target followed by the exogenous columns.")
        .init({vb::arg("time_column", -1), vb::arg("feature_columns", py::none()),
               vb::arg("target_columns", default_targets), vb::arg("trend", "Linear"), vb::arg("residual", "Linear"),
               vb::arg("lookback_win", "auto"), vb::arg("pred_win", 12), vb::arg("n_jobs", 1)},
              &init)
        .property("lookback_window", vb::implementation("DriftFanPredictor.lookback_window", &get_lookback_window, 1),
                  vb::implementation("DriftFanPredictor.lookback_window", &set_lookback_window, 2),
                  "The effective lookback: in automatic mode the largest lookback of the fitted models.")
        .property("lookback_win", [](py::object self) -> py::object { return self.attr("lookback_window"); })
        .property("is_exogenous_pipeline_", &is_exogenous_pipeline)
        .property("is_future_exogenous_pipeline_",
                  [](py::object self) -> py::object { return self.attr("is_exogenous_pipeline_"); })
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // fitted models are kept in trained_models (the lookback attributes are set at
                // construction already)
                return py::bool_(py::len(vb::getattr(self, "trained_models", py::list())) > 0);
            },
            "Whether fit has built the per-target models.")
        .method(
            "name", {}, [](py::object) -> py::object { return py::str("DriftFanPredictor"); },
            "The model's name.\n"
            "\n"
            "Return:\n"
            "    string: \"DriftFanPredictor\".")
        .method(
            "set_params", {vb::starstar("params")},
            [estimator](py::object self, py::object params) -> py::object {
                estimator.attr("set_params")(self, **py::reinterpret_borrow<py::dict>(params));
                // the job count is kept resolved, as the constructor keeps it (and clone rebuilds it)
                if (py::reinterpret_borrow<py::dict>(params).contains("n_jobs"))
                    self.attr("n_jobs") =
                        vb::optimized_n_jobs(self.attr("n_jobs"), py::int_(py::len(self.attr("target_columns"))),
                                             this_module.get("cpu_count"));
                return self;
            },
            "Sets the parameters; a job count is resolved against the target columns as at construction.")
        .method("_get_exogenous_cols", {}, &get_exogenous_cols)
        .method("_check_meta_data", {}, &check_meta_data)
        .method("_adjust_indices", {vb::arg("target_columns", no_targets), vb::arg("feature_columns", no_features)},
                &adjust_indices)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fits one model per target on X (numpy array or pandas frame; column positions refer to its "
                "columns); returns self.")
        .method("_sequential_fit", {vb::arg("X"), vb::arg("y", py::none())}, &sequential_fit)
        .method("_parallel_fit", {vb::arg("X"), vb::arg("y", py::none())}, &parallel_fit)
        .method("_fit_single_model", {vb::arg("X"), vb::arg("idx"), vb::arg("i")}, &fit_single_model)
        .method("predict",
                {vb::arg("X", py::none()), vb::arg("supporting_features", py::none()),
                 vb::arg("prediction_type", py::none())},
                &predict,
                "Forecasts (one column per target), or sliding-window predictions with \"sliding\".\n"
                "supporting_features: None, or future exogenous rows (pred_win or more, one column per\n"
                "exogenous column, every value finite; others are refused); the per-target models forecast\n"
                "from the past values of the exogenous columns only.")
        .method("_sequential_predict", {vb::arg("X", py::none()), vb::arg("supporting_features", py::none())},
                &sequential_predict)
        .method("_parallel_predict", {vb::arg("X", py::none()), vb::arg("supporting_features", py::none())},
                &parallel_predict)
        .method("_predict",
                {vb::arg("X"), vb::arg("idx"), vb::arg("index"), vb::arg("supporting_features", py::none())},
                &predict_one)
        .method("predict_sliding_window", {vb::arg("X")}, &predict_sliding_window,
                "Sliding-window predictions of every target from the rows of X.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, required): rows by columns, as in fit.\n"
                "\n"
                "Return:\n"
                "    numpy array: one column per target.")
        .method("_parallel_predict_sliding_window", {vb::arg("X")}, &parallel_predict_sliding_window)
        .method("_predict_single_model", {vb::arg("X"), vb::arg("idx"), vb::arg("i")}, &predict_single_model)
        .method("predict_multi_step_sliding_window", {vb::arg("X"), vb::arg("pred_win")},
                &predict_multi_step_sliding_window,
                "Predictions of pred_win steps ahead of every target from each row of X.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, required): rows by columns, as in fit.\n"
                "    pred_win (integer, required): the number of steps ahead.\n"
                "\n"
                "Return:\n"
                "    numpy array: one column per target; each row's horizon steps follow one another, targets in order "
                "within a step.")
        .method("_parallel_predict_multi_step_sliding_window", {vb::arg("X"), vb::arg("pred_win")},
                &parallel_predict_multi_step_sliding_window)
        .method("_predict_single_multi_step_model", {vb::arg("X"), vb::arg("idx"), vb::arg("i"), vb::arg("pred_win")},
                &predict_single_multi_step_model)
        .method("predict_proba", {vb::arg("X", py::none())}, &predict_proba,
                "Prediction intervals, shape (rows, targets, 2): each step's forecast +- 1.96 x the\n"
                "in-sample root mean squared error of that step over the training windows (no\n"
                "held-out calibration).  X: rows after the training rows, or None; each model reads\n"
                "its target column of X, the exogenous columns held at their last training values.")
        .method("_sequential_predict_proba", {vb::arg("X", py::none())}, &sequential_predict_proba)
        .method("_parallel_predict_proba", {vb::arg("X", py::none())}, &parallel_predict_proba)
        .method("_predict_proba", {vb::arg("X"), vb::arg("idx"), vb::arg("index")}, &predict_proba_one)
        .setstate_defaults({{"feature_columns", py::none()}, {"time_column", py::int_(-1)}})
        .finish();
}
