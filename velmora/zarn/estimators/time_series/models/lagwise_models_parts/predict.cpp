// Prediction of the windowed forecaster: the forecast entry, the one-shot prediction over
// all windows, sliding and multi-step sliding prediction (recursive windows in joblib
// tasks), the recursive forecast, prediction bounds, lookback history and exogenous rows.
#include <algorithm>
#include <string>

#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/row_names.hpp"
#include "common.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::lagwise_models {

namespace {

py::object shape_of(py::handle X, int axis) { return X.attr("shape")[py::int_(axis)]; }

py::object reshape_targets(py::handle self, py::object y) {
    return y.attr("reshape")(-1, py::int_(target_count(self)));
}

py::object first_transformer(py::handle self) { return self.attr("transformer_steps")[py::int_(0)]; }

bool is_target_transformer(py::handle step) { return py::isinstance(step, mod("TargetTransformer")); }

py::object regrouped_classes(bool with_x_classes) {
    py::list classes;
    for (const char* name :
         {"NormalizedFlatten", "DifferenceNormalizedFlatten", "LocalizedFlatten", "DifferenceFlatten"})
        classes.append(mod(name));
    if (with_x_classes) {
        classes.append(mod("LocalizedFlattenX"));
        classes.append(mod("DifferenceFlattenX"));
    }
    return py::tuple(classes);
}

py::object placeholder_rows(py::handle count, py::handle width) { return zeros(count, width); }

py::object append_rows(py::handle X, py::handle more) { return np().attr("concatenate")(py::make_tuple(X, more)); }

// The default future values of the look-ahead columns: their NaN-ignoring means over
// `rows`, one row of them repeated pred_win times.
py::object look_ahead_means(py::handle self, py::handle rows) {
    py::object npm = np();
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    py::object columns =
        npm.attr("asarray")(rows)[py::make_tuple(vb::steal_result(PySlice_New(nullptr, nullptr, nullptr)), look_ahead)];
    py::object means = npm.attr("nanmean")(columns, py::arg("axis") = 0).attr("reshape")(-1, py::len(look_ahead));
    return npm.attr("repeat")(means, self.attr("pred_win"), py::arg("axis") = 0);
}

std::string no_history_message(py::handle self) {
    return "X is None, but this " + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
           " keeps no lookback history to forecast from: pass the latest rows (at least lookback_win of them) as "
           "X, or build it with store_lookback_history=True so that fit keeps them";
}

bool is_recursive(py::handle self) { return vb::eq(self.attr("multistep_prediction_strategy"), py::str("recursive")); }

// ---------------------------------------------------------------- forecast entry

std::string repr_of(py::handle v) { return py::repr(v).cast<std::string>(); }

// The number of steps a forecast gives beyond one window's horizon: 1 while
// multistep_prediction_win is 1 (the pred_win steps of one window), else
// multistep_prediction_win steps, which the settings
// must be able to give: one-step forecasts fed back ("recursive" with pred_win 1), or steps
// within one window's horizon.  Any other multi-step forecast would come back empty or as
// the stacked forecasts of windows over placeholder rows, so it is refused, naming the three
// settings.
// The columns of a role setting as a list (None: none).
py::list column_list(py::handle v) {
    if (v.is_none()) return py::list();
    return np().attr("atleast_1d")(np().attr("asarray")(v)).attr("tolist")();
}

// The number of columns of the rows a forecast reads: X's, else the kept history's (None
// when neither is there).
py::object width_of_rows(py::handle self, py::handle X) {
    if (!X.is_none()) return shape_of(X, 1);
    py::object history = vb::getattr(self, "lookback_data_X", py::none());
    if (history.is_none() || !vb::hasattr(history, "shape")) return py::none();
    return shape_of(history, 1);
}

long long forecast_steps(py::handle self, py::handle width) {
    py::object w = self.attr("multistep_prediction_win");
    py::object pred_win = self.attr("pred_win");
    if (vb::eq(w, py::int_(1))) return 1;  // the horizon of one window, whatever pred_win is
    const long long steps = vb::to_index(w);
    const std::string asked = "multistep_prediction_win=" + repr_of(w);
    if (steps < 1)
        vb::raise(vb::exc_ValueError(),
                  asked + ": a forecast gives multistep_prediction_win steps, at least 1 (1: the pred_win steps of "
                          "one window)");
    const std::string strategy = "multistep_prediction_strategy=" + repr_of(self.attr("multistep_prediction_strategy"));
    const std::string horizon = "pred_win=" + repr_of(pred_win);
    if (is_recursive(self)) {
        if (vb::eq(pred_win, py::int_(1))) {
            refuse_unfed_columns(self, steps, width);
            return steps;
        }
        if (vb::ge(pred_win, py::int_(steps))) return steps;
        vb::raise(vb::exc_ValueError(),
                  asked + " asks for " + std::to_string(steps) + " steps, but " + strategy +
                      " feeds forecasts back one step at a time and needs pred_win=1 (this forecaster has " + horizon +
                      "); set pred_win=1, or multistep_prediction_strategy='multioutput' with pred_win of at least " +
                      std::to_string(steps) + ", or forecast in passes of pred_win steps with a HorizonChain");
    }
    if (vb::ge(pred_win, py::int_(steps))) return steps;
    vb::raise(vb::exc_ValueError(),
              asked + " asks for " + std::to_string(steps) + " steps, but a window forecasts " + horizon +
                  " steps at once and " + strategy +
                  " does not feed forecasts back; set pred_win to at least " + std::to_string(steps) +
                  ", or multistep_prediction_strategy='recursive' with pred_win=1");
}

// The caller's rows as a forecast reads them: float64 numbers by column position, with
// no NaN (the catalogue's text, naming the first NaN's column and row of the caller's X).
py::object prediction_rows(py::handle self, py::object X) {
    const py::object given = X;
    X = mod("check_array")(stamps_as_numbers(self, X), py::arg("dtype") = np().attr("float64"), py::arg("ensure_all_finite") = false,
                           py::arg("ensure_2d") = false, py::arg("ensure_min_samples") = 0);
    X = positional(X);
    vb::DoubleArray values = vb::as_doubles(X);
    const std::size_t n = static_cast<std::size_t>(values.size());
    const bool nan = vb::without_gil(n, [&] { return velmora::core::numeric::has_nan(values.data(), n); });
    if (nan) {
        const std::string found = vb::non_finite_found(X, {}, vb::RowNames(given), false);
        std::string text = message_text("VELMORA0067E");
        if (!found.empty()) text += " " + found + ".";
        vb::raise_with(vb::exc_Exception(), py::str(text));
    }
    refuse_values_outside_scheme(self, given, X);
    return X;
}

// Refuses rows fewer than one window needs, in the catalogue's words.
void require_window_rows(py::handle self, py::handle X) {
    py::object needed = window_length(self);
    py::object n_rows = shape_of(X, 0);
    if (vb::lt(n_rows, needed)) {
        py::object format = vb::import_attr("builtins", "format");
        raise_message("VELMORA0047E", py::make_tuple(format(needed), format(n_rows)));
    }
}

// X followed by the rows of the horizon a forecast from its last window reads: pred_win
// rows of 0.0 (none when pred_win is below 1) whose look-ahead columns, when the
// forecaster has any, hold their future values: the caller's `future` rows, else the
// means kept by fit, else the means over the last window of X.  X holds at least one
// window and `future` is None or the checked rows of look_ahead_rows.  Any NaN of the
// result reads 0.0.  predict cuts its forecast input from it and predict_proba bounds its
// windows, so the last window of both is the same.
py::object with_horizon_rows(py::handle self, py::object X, py::object future) {
    py::object pred_win = self.attr("pred_win");
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    if (look_ahead.is_none() || py::len(look_ahead) == 0) {
        if (!vb::gt(pred_win, 0)) return X;
        return append_rows(X, placeholder_rows(pred_win, shape_of(X, 1)));
    }
    if (future.is_none()) {
        if (vb::hasattr(self, "look_ahead_mean")) {
            future = self.attr("look_ahead_mean");
        } else {
            py::object start = vb::steal_result(PyNumber_Subtract(shape_of(X, 0).ptr(), window_length(self).ptr()));
            future = look_ahead_means(self, rows(X, start));
        }
    }
    X = self.attr("_add_exogenous_to_X")(X, future);
    X[np().attr("isnan")(X)] = py::float_(0.0);
    return X;
}

bool has_look_ahead(py::handle self) {
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    return !look_ahead.is_none() && py::len(look_ahead) > 0;
}

// The look-ahead values the last row of X (a forecast input, its horizon row last) holds.
py::object last_look_ahead(py::handle self, py::handle X) {
    return np().attr("asarray")(X)[py::int_(-1)][self.attr("look_ahead_fcolumns")];
}

// `count` rows of 0.0 holding `ahead` (None, or one value per look-ahead column) in the
// look-ahead columns and, when `values` is not None, the forecast `values` in the target
// columns: the rows a recursive step feeds back or appends as its horizon.
py::object recursive_rows(py::handle self, py::handle count, py::handle width, py::handle values, py::handle ahead) {
    if (ahead.is_none() && !values.is_none()) return fed_back_row(self, width, values);
    py::object out = zeros(count, width);
    if (!ahead.is_none()) {
        py::object all = vb::steal_result(PySlice_New(nullptr, nullptr, nullptr));
        out[py::make_tuple(all, self.attr("look_ahead_fcolumns"))] = ahead;
    }
    if (!values.is_none()) np().attr("put")(out, self.attr("target_columns"), values);
    return out;
}

// The caller's future rows of a recursive forecast of `steps` steps: one row of look-ahead
// values per step, checked as every block of future rows is; the first `steps` rows are
// read (more are cut, as a forecast of one window cuts them), fewer are refused.
py::object recursive_look_ahead_rows(py::handle self, py::handle given, long long steps) {
    py::object columns = self.attr("look_ahead_fcolumns");
    vb::FutureRowsWanted want;
    want.owner = self;
    want.names = vb::fitted_names_at(self, columns);
    want.steps = 0;
    want.read = steps;
    want.width = static_cast<long long>(py::len(columns));
    want.kind = "look-ahead column";
    want.order = vb::str_of(columns).cast<std::string>();
    py::object checked = vb::future_rows(given, want);
    const long long n = vb::to_index(shape_of(checked, 0));
    if (n < steps)
        vb::raise(vb::exc_ValueError(),
                  "supporting_features has " + std::to_string(n) + (n == 1 ? " row" : " rows") +
                      " but the recursive forecast takes multistep_prediction_win=" + std::to_string(steps) +
                      " steps: give one row of look-ahead values per step");
    return rows(checked, py::int_(0), py::int_(steps));
}

py::object predict(py::object self, py::object X, py::object supporting_features, py::object prediction_type) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    py::object npm = np();
    if (py::isinstance(supporting_features, npm.attr("matrix")))
        supporting_features = npm.attr("squeeze")(npm.attr("asarray")(supporting_features));
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    py::object max_lookback = window_length(self);

    if (X.is_none() && !vb::truth(self.attr("store_lookback_history")))
        vb::raise(vb::exc_ValueError(), no_history_message(self));
    if (!X.is_none()) X = prediction_rows(self, X);

    py::object pred_win = self.attr("pred_win");
    if (!prediction_type.is_none()) {
        py::object lower = prediction_type.attr("lower")();
        py::object score_cls = mod("Score");
        if (vb::eq(lower, score_cls.attr("PREDICT_SLIDING_WINDOW"))) {
            // The windows read their look-ahead values from the rows of X.
            vb::refuse_rows_over_X(supporting_features, "look-ahead column",
                                   !look_ahead.is_none() && py::len(look_ahead) > 0, "sliding-window prediction");
            if (vb::eq(pred_win, py::int_(1))) return self.attr("predict_sliding_window")(X);
            if (vb::gt(pred_win, 1)) return self.attr("predict_multi_step_sliding_window")(X);
            raise_message("VELMORA0046E", py::make_tuple(prediction_type));
        }
        if (vb::ne(lower, score_cls.attr("PREDICT_FORECAST")))
            raise_message("VELMORA0046E", py::make_tuple(prediction_type));
    }

    const long long steps = forecast_steps(self, width_of_rows(self, X));
    // Future rows fill the look-ahead columns only: a forecaster without any refuses them
    // (it would forecast as if none were given).
    if (!supporting_features.is_none() && (look_ahead.is_none() || py::len(look_ahead) == 0))
        vb::look_ahead_rows(supporting_features, pred_win, py::list());
    if (vb::truth(self.attr("store_lookback_history"))) X = self.attr("_add_lookback_history_to_X")(X);
    require_window_rows(self, X);
    py::object n_rows = shape_of(X, 0);

    const bool recursive_steps = steps > 1 && vb::eq(pred_win, py::int_(1)) && is_recursive(self);
    py::object step_rows = py::none();
    // The forecast input: the last window of X and the pred_win rows of the horizon (with
    // the multi-step settings forecast_steps lets through, never more rows are read).
    if (look_ahead.is_none() || py::len(look_ahead) == 0) {
        X = with_horizon_rows(self, rows(X, vb::steal_result(PyNumber_Subtract(n_rows.ptr(), max_lookback.ptr()))),
                              py::none());
    } else {
        py::object future = supporting_features;
        if (!future.is_none()) {
            if (recursive_steps) {
                // One row per step: the first is the horizon of the first step, each later
                // one that of its own step.
                step_rows = recursive_look_ahead_rows(self, future, steps);
                refuse_future_values_outside_scheme(self, step_rows, shape_of(X, 1));
                future = rows(step_rows, py::int_(0), py::int_(1));
            } else {
                future = vb::look_ahead_rows(future, self.attr("pred_win"), self.attr("look_ahead_fcolumns"), self);
                refuse_future_values_outside_scheme(self, future, shape_of(X, 1));
            }
        }
        X = with_horizon_rows(self, X, future);
        py::object span = vb::steal_result(PyNumber_Add(max_lookback.ptr(), pred_win.ptr()));
        X = rows(X, vb::steal_result(PyNumber_Subtract(shape_of(X, 0).ptr(), span.ptr())));
    }

    if (vb::eq(self.attr("multistep_prediction_win"), py::int_(1))) {
        py::object y_pred = self.attr("predict_sliding_window")(X);
        if (vb::eq(pred_win, py::int_(0)))
            return rows(y_pred, vb::steal_result(PyNumber_Subtract(max_lookback.ptr(), py::int_(1).ptr())));
        // Multi-step rows come unpadded: the forecast is the horizon of the last window.
        if (vb::gt(pred_win, 1)) return rows(y_pred, vb::steal_result(PyNumber_Negative(pred_win.ptr())));
        return rows(y_pred, max_lookback);
    }
    if (vb::eq(pred_win, py::int_(1)) && is_recursive(self)) {
        if (step_rows.is_none()) return self.attr("_recursive_predict_helper")(X);
        return self.attr("_recursive_predict_helper")(X, step_rows);
    }
    // The steps asked for lie within the horizon of one window (forecast_steps refused the
    // others): the first of them, from the window that ends with the latest rows.
    py::object y_pred = self.attr("predict_sliding_window")(X);
    y_pred = rows(y_pred, vb::steal_result(PyNumber_Negative(pred_win.ptr())));
    return rows(y_pred, py::int_(0), py::int_(steps));
}

// The target inversion of the regressor's predictions: the first step's inverse (when it
// transforms the target) and, for multi-step windows of one row per target, the rows of
// each window regrouped step by step.
py::object invert_targets(py::handle self, py::object y_pred) {
    py::object step = first_transformer(self);
    if (vb::eq(self.attr("pred_win"), py::int_(1))) {
        y_pred = reshape_targets(self, y_pred);
        if (is_target_transformer(step)) y_pred = reshape_targets(self, step.attr("inverse_transform")(y_pred));
        return y_pred;
    }
    if (!is_target_transformer(step)) return y_pred;
    y_pred = step.attr("inverse_transform")(y_pred);
    if (py::isinstance(step, regrouped_classes(vb::ne(self.attr("look_ahead_fcolumns"), py::none()))))
        y_pred = vb::regroup_blocks(y_pred, target_count(self));
    return y_pred;
}

py::object one_shot(py::object self, py::object X, py::object num_predictions) {
    py::object npm = np();
    py::object n = shape_of(X, 0);
    X = self.attr("_input_data_transformation")(X);
    py::object Xt = self.attr("_data_transform")(X, py::arg("y") = py::none())[py::int_(0)];
    if (vb::truth(self.attr("multivariate_column_encoding"))) Xt = self.attr("_multi_variate_col_encoder")(Xt);
    py::object y_pred = self.attr("estimator").attr("predict")(Xt);
    y_pred = invert_targets(self, y_pred);
    y_pred = self.attr("_output_data_transformation")(y_pred);
    y_pred[npm.attr("isinf")(y_pred)] = py::none();
    if (vb::ne(self.attr("pred_win"), py::int_(1))) return y_pred;

    py::object padding;
    if (vb::eq(y_pred.attr("ndim"), py::int_(1)))
        padding = npm.attr("full")(n, py::none(), py::arg("dtype") = npm.attr("object_"));
    else
        padding = npm.attr("full")(py::make_tuple(n, shape_of(y_pred, 1)), py::none(),
                                   py::arg("dtype") = npm.attr("object_"));
    if (vb::gt(num_predictions, 0)) {
        py::object neg = vb::steal_result(PyNumber_Negative(num_predictions.ptr()));
        return npm.attr("concatenate")(py::make_tuple(rows(padding, py::none(), neg), rows(y_pred, neg)));
    }
    py::object keep = vb::steal_result(PyNumber_Subtract(n.ptr(), py::int_(py::len(y_pred)).ptr()));
    return npm.attr("concatenate")(py::make_tuple(rows(padding, py::none(), keep), y_pred));
}

// ---------------------------------------------------------------- sliding prediction

py::object predict_sliding_window(py::object self, py::object X) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    return reshape_targets(self, self.attr("_predict")(X));
}

// A shallow copy of the forecaster (steps and regressor shared) flagged to forecast one
// step per predict call, for the steps of a recursive multi-step forecast.
py::object flagged_copy(py::handle self) {
    py::object flagged = vb::import("copy").attr("copy")(self);
    flagged.attr("is_recursive_multi_step_sliding") = py::bool_(true);
    return flagged;
}

py::object predict_multi_step_sliding_window(py::object self, py::object X) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    py::object L = window_length(self);
    py::object strategy = self.attr("multistep_prediction_strategy");
    if (vb::gt(L, 0) && vb::eq(strategy, py::str("recursive"))) {
        // The tasks run on a shallow copy whose flag makes every task (and every worker's
        // copy) forecast one step per call: the flag never shows True on this object, where
        // another thread's prediction would read it.  It reads False afterwards, however
        // the prediction ends.
        py::object r;
        try {
            r = reshape_targets(self, flagged_copy(self).attr("_use_parallel_version_of_multi_step_sliding_window")(X));
        } catch (...) {
            py::error_scope keep;
            self.attr("is_recursive_multi_step_sliding") = py::bool_(false);
            throw;
        }
        self.attr("is_recursive_multi_step_sliding") = py::bool_(false);
        return r;
    }
    if (vb::gt(L, 0) && vb::eq(strategy, py::str("multioutput")))
        return self.attr("_use_multioutput_version_of_multi_step_sliding_window")(X);
    raise_message("VELMORA0051E");
}

py::object parallel_multi_step(py::object self, py::object X) {
    const long long L = vb::to_index(window_length(self));
    const long long w = vb::to_index(self.attr("multistep_prediction_win"));
    const long long n = vb::to_index(shape_of(X, 0));
    py::list windows;
    for (long long i = L; i < n - w + 1; ++i) windows.append(rows(X, py::int_(i - L), py::int_(i)));
    // joblib refuses 0 workers: a one-processor host runs the windows in this process.
    const long long cpus = vb::to_index(mod("cpu_count")());
    const long long n_jobs = std::max(1LL, cpus - 1);
    py::object delayed = mod("delayed");
    py::object task_fn = delayed(self.attr("predit_recursive_multi_step"));
    py::list tasks;
    for (py::handle win : windows) tasks.append(task_fn(win));
    py::object results = mod("Parallel")(py::arg("n_jobs") = n_jobs)(tasks);
    py::list flat;
    for (py::handle r : results) flat.append(np().attr("asarray")(r).attr("flatten")());
    return mod("pd").attr("DataFrame")(flat).attr("values");
}

// ---------------------------------------------------------------- recursive forecasts

py::object predit_recursive_multi_step(py::object self, py::object X) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    py::object L = window_length(self);
    py::object n = shape_of(X, 0);
    if (vb::ne(n, L)) {
        py::object format = vb::import_attr("builtins", "format");
        raise_message("VELMORA0048E", py::make_tuple(format(L), format(n)));
    }
    if (vb::ne(self.attr("pred_win"), py::int_(1))) raise_message("VELMORA0049E");
    py::object w = self.attr("multistep_prediction_win");
    if (vb::eq(w, py::int_(1))) return self.attr("predict")(X);
    if (vb::ne(self.attr("feature_columns"), self.attr("target_columns"))) raise_message("VELMORA0050E");
    const long long steps = vb::to_index(w);
    if (steps < 1)
        vb::raise(vb::exc_ValueError(),
                  "multistep_prediction_win must be at least 1 for a recursive forecast, got " + std::to_string(steps));
    py::object npm = np();
    py::object window = npm.attr("copy")(X);
    py::object result;
    // Each step forecasts one step, also when this method is called on its own (outside a
    // multi-step sliding prediction, which flags the copy its tasks run on): the steps run
    // on a flagged shallow copy, so that this object is never seen flagged by another call.
    py::object flagged = flagged_copy(self);
    for (long long i = 0; i < steps; ++i) {
        py::object f = flagged.attr("predict")(window);
        py::object row = fed_back_row(self, shape_of(window, 1), f);
        window = npm.attr("append")(rows(window, py::int_(1)), row, py::arg("axis") = 0);
        result = i == 0 ? f : npm.attr("concatenate")(py::make_tuple(result, f), py::arg("axis") = 0);
    }
    return result;
}

// The recursive forecast from a forecast input X (one window and one horizon row).  With
// look-ahead columns, step k reads row k of `supporting_features` (checked, one row per
// step) or, without them, the values the first step reads (the horizon row of X) in its
// horizon row, and the row fed back after it holds the same values: those of its own time.
py::object recursive_predict_helper(py::object self, py::object X, py::object supporting_features) {
    py::object mL = window_length(self);
    py::object flag = vb::getattr(self, "is_recursive_multi_step_sliding", py::none());
    if (!flag.is_none() && vb::eq(flag, py::bool_(true))) return rows(self.attr("predict_sliding_window")(X), mL);
    const long long steps = vb::to_index(self.attr("multistep_prediction_win"));
    if (steps < 1)
        vb::raise(vb::exc_ValueError(),
                  "multistep_prediction_win must be at least 1 for a recursive forecast, got " + std::to_string(steps));
    py::object npm = np();
    py::object pred_win = self.attr("pred_win");
    const bool ahead = has_look_ahead(self);
    py::object same = ahead && supporting_features.is_none() ? last_look_ahead(self, X) : py::none();
    if (ahead && !supporting_features.is_none()) supporting_features = npm.attr("asarray")(supporting_features);
    auto step_values = [&](long long k) -> py::object {  // the look-ahead values of step k (from 0)
        if (!ahead) return py::none();
        if (supporting_features.is_none()) return same;
        return supporting_features[py::int_(k)];
    };
    py::list parts;
    for (long long i = 0; i < steps; ++i) {
        py::object p = rows(self.attr("predict_sliding_window")(X), mL);
        X = rows(X, py::int_(1), mL);
        X = append_rows(X, recursive_rows(self, py::int_(1), shape_of(X, 1), p, step_values(i)));
        X = append_rows(X, recursive_rows(self, pred_win, shape_of(X, 1), py::none(),
                                          i + 1 < steps ? step_values(i + 1) : py::none()));
        parts.append(p);
    }
    return reshape_targets(self, npm.attr("concatenate")(parts).attr("flatten")());
}

// ---------------------------------------------------------------- prediction bounds

// The bounds of a recursive forecast from every window of X (rows as predict_proba read
// them, at least one window): for each window in turn the steps of the forecast predict
// gives from it, stacked as the direct forecaster's bounds are, (steps x targets, windows,
// 2), the last window's being those of predict(X).  Each later step reads that window's
// forecasts fed back, so no two windows share the work.
py::object recursive_bounds_of_windows(py::handle self, py::handle X) {
    const long long n = vb::to_index(shape_of(X, 0));
    const long long length = vb::to_index(window_length(self));
    // A window of no rows (lookback 0) reads X whole, as one window.
    const long long windows = length > 0 ? n - length + 1 : 1;
    py::list per_window;
    for (long long start = 0; start < windows; ++start) {
        py::object window = length > 0 ? rows(X, py::int_(start), py::int_(start + length))
                                       : py::reinterpret_borrow<py::object>(X);
        // The steps count down on a shallow copy, so that a call of another thread never
        // takes this object's count for its own.
        py::object counting = vb::import("copy").attr("copy")(self);
        counting.attr("recursive_cnt") = self.attr("multistep_prediction_win");
        // Every step reads the look-ahead values predict's steps read without future rows:
        // those of the first step's horizon.
        if (has_look_ahead(self))
            counting.attr("recursive_look_ahead") =
                last_look_ahead(self, with_horizon_rows(self, window, py::none()));
        per_window.append(counting.attr("_recursive_predict_proba_helper")(window));
    }
    if (py::len(per_window) == 1) return per_window[0];
    return np().attr("concatenate")(per_window, py::arg("axis") = 1);
}

py::object predict_proba(py::object self, py::object X) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    if (!py::isinstance(self.attr("estimator"), mod("EnsembleRegressor"))) raise_message("VELMORA0053E");
    py::object npm = np();
    py::object P = self.attr("pred_win");
    // The caller's call (a step of a recursive computation gets the windows it built):
    // X is read as predict reads it, NaN named, and holds at least one window, whose
    // bounds are those of the forecast predict(X) gives; X None stands for the stored
    // history, as in predict.
    const bool outer = !vb::hasattr(self, "recursive_cnt");
    if (outer) {
        if (X.is_none()) {
            if (!vb::truth(self.attr("store_lookback_history")))
                vb::raise(vb::exc_ValueError(), no_history_message(self));
            X = self.attr("_add_lookback_history_to_X")(X);
        }
        X = prediction_rows(self, X);
        require_window_rows(self, X);
    }
    const py::object given_rows = shape_of(X, 0);
    if (vb::gt(P, 0)) {
        // Bounds past the horizon would come from windows over the placeholder rows alone:
        // refused as the forecast refuses them.
        forecast_steps(self, shape_of(X, 1));
        // The rows after X are those of the horizon predict(X) forecasts, look-ahead values
        // and all, so that the last window's bounds are those of its forecast.
        bool horizon = true;
        if (is_recursive(self)) {
            if (outer) return recursive_bounds_of_windows(self, X);
            // The first step bounds the forecast's first step; a later one a window that ends
            // with the point forecast fed back, followed by placeholder rows, as the later
            // steps of predict's recursive forecast read it.
            horizon = vb::eq(self.attr("recursive_cnt"), self.attr("multistep_prediction_win"));
            self.attr("recursive_cnt") =
                vb::steal_result(PyNumber_Subtract(self.attr("recursive_cnt").ptr(), py::int_(1).ptr()));
        }
        X = horizon ? with_horizon_rows(self, X, py::none())
                    : append_rows(X, recursive_rows(self, P, shape_of(X, 1), py::none(),
                                                    vb::getattr(self, "recursive_look_ahead", py::none())));
    }
    X = self.attr("_input_data_transformation")(X);
    py::object Xt = self.attr("_data_transform")(X, py::arg("y") = py::none())[py::int_(0)];
    if (vb::truth(self.attr("multivariate_column_encoding"))) Xt = self.attr("_multi_variate_col_encoder")(Xt);
    py::object bounds;
    try {
        py::object B = npm.attr("transpose")(self.attr("estimator").attr("predict_proba")(Xt));
        py::object lower = B[py::int_(0)], upper = B[py::int_(1)];
        py::object step = first_transformer(self);
        const std::size_t T = target_count(self);
        if (vb::gt(P, 1)) {
            for (py::object* b : {&lower, &upper}) {
                if (!is_target_transformer(step)) continue;
                *b = step.attr("inverse_transform")(*b);
                if (py::isinstance(step, regrouped_classes(false))) *b = self.attr("_transformer_helper")(*b);
            }
        } else {
            if (T == 1 && vb::eq(lower.attr("ndim"), py::int_(1))) {
                lower = lower.attr("reshape")(-1, 1);
                upper = upper.attr("reshape")(-1, 1);
            }
            if (is_target_transformer(step)) {
                lower = reshape_targets(self, step.attr("inverse_transform")(lower));
                upper = reshape_targets(self, step.attr("inverse_transform")(upper));
            }
        }
        py::object low = self.attr("_output_data_transformation")(lower);
        py::object up = self.attr("_output_data_transformation")(upper);
        // A decreasing inverse (the reciprocal scheme's) swaps the two: bounds are
        // returned in order, lower <= upper.
        py::object lo_sorted = npm.attr("minimum")(low, up), hi_sorted = npm.attr("maximum")(low, up);
        bounds = npm.attr("transpose")(npm.attr("array")(py::make_tuple(lo_sorted, hi_sorted)));
    } catch (py::error_already_set& e) {
        vb::raise_during(e, vb::exc_Exception(), vb::get_message(this_module, "VELMORA0052E"));
    }
    // Bounds of no window at all are refused, never returned as an empty array.
    if (vb::to_index(bounds.attr("size")) == 0)
        vb::raise(vb::exc_ValueError(),
                  "X gives no complete window to bound: predict_proba needs the rows of at least one window (" +
                      vb::str_of(window_length(self)).cast<std::string>() + " from lookback_win), got " +
                      vb::str_of(given_rows).cast<std::string>());
    return bounds;
}

py::object recursive_predict_proba_helper(py::object self, py::object X) {
    py::object npm = np();
    py::object L = window_length(self);
    // The steps are those of the forecast from the last window of X: the bounds of each
    // step are those of that window (rows before it would give the first step bounds of
    // other windows than the later steps).
    if (vb::gt(L, 0)) X = rows(X, vb::steal_result(PyNumber_Subtract(shape_of(X, 0).ptr(), L.ptr())));
    py::object predictions = reshape_targets(self, self.attr("predict")(X));
    const long long W = vb::to_index(self.attr("multistep_prediction_win"));
    if (W < 1)
        vb::raise(vb::exc_ValueError(),
                  "multistep_prediction_win must be at least 1 for recursive bounds, got " + std::to_string(W));
    py::object result;
    for (long long s = 0; s < W; ++s) {
        if (s == 0) {
            result = self.attr("predict_proba")(X);
            continue;
        }
        if (!vb::gt(self.attr("recursive_cnt"), 0)) continue;
        py::object window = rows(X, py::int_(1), L);
        X = append_rows(window, recursive_rows(self, py::int_(1), shape_of(X, 1), predictions[py::int_(s - 1)],
                                               vb::getattr(self, "recursive_look_ahead", py::none())));
        result = npm.attr("concatenate")(py::make_tuple(result, self.attr("predict_proba")(X)));
    }
    return result;
}

// ---------------------------------------------------------------- history and exogenous rows

py::object store_lookback_history_X(py::object self, py::object X) {
    if (!vb::truth(self.attr("store_lookback_history"))) raise_message("VELMORA0045E");
    py::object m = mod("get_max_lookback")(self.attr("lookback_win"));
    if (!vb::gt(m, 0)) {
        self.attr("lookback_data_X") = py::none();
        return py::none();
    }
    py::object npm = np();
    // All rows when X has fewer than the lookback; the history is a copy, so later changes
    // of the caller's array do not reach the model (nor does it keep that array alive).
    py::object start = vb::steal_result(PyNumber_Subtract(shape_of(X, 0).ptr(), m.ptr()));
    if (vb::lt(start, 0)) start = py::int_(0);
    py::object window = rows(X, start);
    py::object history = vb::hasattr(window, "copy") ? window.attr("copy")() : npm.attr("array")(window);
    self.attr("lookback_data_X") = history;
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    if (!look_ahead.is_none() && py::len(look_ahead) > 0)
        self.attr("look_ahead_mean") = look_ahead_means(self, history);
    return py::none();
}

py::object add_lookback_history_to_X(py::object self, py::object X) {
    if (!vb::truth(self.attr("store_lookback_history"))) raise_message("VELMORA0045E");
    py::object m = mod("get_max_lookback")(self.attr("lookback_win"));
    // A history kept as objects (a bool column beside numbers, by a fit before bools were
    // read as 0/1) is read as the numbers it holds.
    if (X.is_none()) {
        if (vb::gt(m, 0)) return as_numbers(self.attr("lookback_data_X").attr("copy")());
        return py::none();
    }
    if (!vb::gt(m, 0)) return X;
    try {
        // another width than the history's is told naming both widths, not in numpy's words
        vb::refuse_other_width_than_kept(self, self.attr("lookback_data_X"), X);
        py::list parts;
        parts.append(as_numbers(self.attr("lookback_data_X")));
        parts.append(X);
        return np().attr("concatenate")(parts);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        vb::raise_during(e, vb::exc_Exception(),
                         vb::get_message(this_module, "VELMORA0055E", py::make_tuple(vb::str_of(e.value()))));
    }
}

py::object add_exogenous_to_X(py::object self, py::object X, py::object exogenous) {
    py::object npm = np();
    py::object ex = npm.attr("asarray")(exogenous);
    if (vb::eq(ex.attr("ndim"), py::int_(1))) ex = ex.attr("reshape")(-1, 1);
    py::object pred_win = self.attr("pred_win");
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    if (assertions_enabled()) {
        if (vb::ne(pred_win, py::int_(py::len(ex))))
            vb::raise(PyExc_AssertionError, "number of rows in exogenous cols should match with pred win.");
        if (vb::ne(py::int_(py::len(look_ahead)), shape_of(ex, 1)))
            vb::raise(PyExc_AssertionError, "exogenous cols not in proper format.");
    }
    py::object added = npm.attr("full")(py::make_tuple(pred_win, shape_of(X, 1)), npm.attr("nan"));
    py::object all = vb::steal_result(PySlice_New(nullptr, nullptr, nullptr));
    long long i = 0;
    for (py::handle col : look_ahead) {
        added[py::make_tuple(all, col)] = ex[py::make_tuple(all, py::int_(i))];
        ++i;
    }
    return npm.attr("vstack")(py::make_tuple(X, added));
}

}  // namespace

void refuse_unfed_columns(py::handle self, long long steps, py::handle width) {
    py::object target_setting = self.attr("target_columns");
    if (target_setting.is_none()) return;  // the window step feeds back every column it reads
    py::list targets = column_list(target_setting);
    py::list look_ahead = column_list(self.attr("look_ahead_fcolumns"));
    const bool known = !width.is_none() && vb::is_integer(width);
    ColumnsRead read;
    if (!resolve_columns(self, known ? vb::to_index(width) : -1, read)) return;
    std::vector<long long> fed = read.targets;
    fed.insert(fed.end(), read.look_ahead.begin(), read.look_ahead.end());
    py::list unfed;
    for (long long c : read.features)
        if (std::find(fed.begin(), fed.end(), c) == fed.end()) unfed.append(c);
    if (py::len(unfed) == 0) return;
    // with feature_columns=None the window step reads its own columns, else every column of X
    const std::string which = "feature columns " + repr_of(unfed) + read.source;
    vb::raise(vb::exc_ValueError(),
              "multistep_prediction_win=" + std::to_string(steps) +
                  " with multistep_prediction_strategy='recursive' feeds back only the target columns " +
                  repr_of(targets) + " and each step's values of the look-ahead columns " + repr_of(look_ahead) +
                  ": " + which +
                  " are neither, so every step after the first would read 0 for them; give them as "
                  "look_ahead_fcolumns (with supporting_features, one row per step), leave them out of "
                  "feature_columns, or set multistep_prediction_strategy='multioutput' with pred_win of at least " +
                  std::to_string(steps));
}

void add_prediction_methods(vb::ClassBuilder& b) {
    b.method("_store_lookback_history_X", {vb::arg("X")}, &store_lookback_history_X,
             "Keep a copy of the last lookback rows of X (and the look-ahead column means).")
        .method("_add_lookback_history_to_X", {vb::arg("X")}, &add_lookback_history_to_X,
                "The stored lookback history followed by X (the history alone when X is None).")
        .method("predict_sliding_window", {vb::arg("X")}, &predict_sliding_window,
                "One prediction row per row of X; rows without a full window hold None.")
        .method("_add_exogenous_to_X", {vb::arg("X"), vb::arg("exogenous")}, &add_exogenous_to_X,
                "X followed by pred_win rows holding the future values of the look-ahead columns (NaN elsewhere).")
        .method("_recursive_predict_helper", {vb::arg("X"), vb::arg("supporting_features", py::none())},
                &recursive_predict_helper,
                "The recursive multi-step forecast from a prepared forecast input; supporting_features: the "
                "checked look-ahead values of the steps, one row per step (default None: every step reads those "
                "of the input's horizon row).")
        .method("predict",
                {vb::arg("X", py::none()), vb::arg("supporting_features", py::none()),
                 vb::arg("prediction_type", py::none())},
                &predict,
                "Forecast the horizon after X (with the stored history in front when kept), or predict over "
                "every window of X.  prediction_type: It can be sliding_window or forecast. Default is forecast.  "
                "X may be None (forecast after the training data) only when the forecaster was built with "
                "store_lookback_history=True; otherwise a ValueError says so.  supporting_features: future "
                "values of the look-ahead columns, pred_win rows (a recursive forecast: multistep_prediction_win rows, one "
                "per step) or more (the first are used) by one column per "
                "look-ahead column, every value finite (a frame's columns by the names they had in the fit frame, "
                "in any order; default None: their means over the lookback rows).")
        .method("_predict", {vb::arg("X"), vb::arg("num_predictions", -1)}, &one_shot,
                "Predictions of every window of X; for one-step models padded in front with None to one row "
                "per input row.  num_predictions 0 or -1 return as many predictions as possible.")
        .method("predit_recursive_multi_step", {vb::arg("X")}, &predit_recursive_multi_step,
                "Forecast multistep_prediction_win steps from one window, feeding each forecast back.")
        .method("_use_parallel_version_of_multi_step_sliding_window", {vb::arg("X")}, &parallel_multi_step,
                "The recursive forecasts of every window of X, one joblib task per window.")
        .method("_use_multioutput_version_of_multi_step_sliding_window", {vb::arg("X")}, &predict_sliding_window,
                "The multi-output predictions of every window of X.")
        .method("predict_multi_step_sliding_window", {vb::arg("X")}, &predict_multi_step_sliding_window,
                "Multi-step forecasts of every window of X, by the multistep_prediction_strategy.")
        .method("_recursive_predict_proba_helper", {vb::arg("X")}, &recursive_predict_proba_helper,
                "Prediction bounds of multistep_prediction_win recursive steps.")
        .method("predict_proba", {vb::arg("X")}, &predict_proba, "Prediction probability");
}

}  // namespace velmora::lagwise_models
