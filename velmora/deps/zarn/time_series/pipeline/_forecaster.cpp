// velmora.deps.zarn.time_series.pipeline._forecaster: the pipeline forecaster.
//
// Forecaster is a scikit-learn Pipeline whose steps transform X and y together and whose
// last step is the final estimator.  It owns the time-series parameters (column roles,
// lookback window, horizon) and pushes them into every step that declares them before
// each fit, so the windowing steps and the final estimator agree on the columns.
//
// Prediction builds the rows the windowing steps need (stored lookback history in
// front, placeholder or look-ahead rows for the horizon behind), runs them forward
// through the fitted steps, predicts, and maps the predictions back through the
// target-side steps.  Names that users and tests may replace (the outside step
// classes, get_max_lookback, LOGGER) are module globals read on every call.
#include "bind/blocks.hpp"
#include "bind/column_args.hpp"
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/training_windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::forecaster {
vb::ModuleRef this_module;

namespace {

const char* const kStepParams[] = {"feature_columns", "target_columns", "lookback_win",      "pred_win",
                                   "time_column",     "id_column",      "look_ahead_columns"};
const char* const kNoHistory = "Lookback information is not stored inside model";
const char* const kLookbackTooLong = "lookback window cannot be greater than the data-set size.";

py::object np() { return vb::import("numpy"); }
py::object g(const char* name) { return this_module.get(name); }
py::slice all() { return py::slice(py::none(), py::none(), py::none()); }
py::slice from(long long start) { return py::slice(py::int_(start), py::none(), py::none()); }

py::object final_estimator(py::handle self) { return self.attr("steps")[py::int_(-1)][py::int_(1)]; }
bool is_instance(py::handle obj, const char* cls) { return py::isinstance(obj, g(cls)); }
bool is_state_space(py::handle self) { return is_instance(final_estimator(self), "StateSpaceEstimator"); }
py::object max_lookback(py::handle self) { return g("get_max_lookback")(self.attr("lookback_win")); }
long long n_rows(py::handle X) { return vb::to_index(X.attr("shape")[py::int_(0)]); }
long long n_cols(py::handle X) { return vb::to_index(X.attr("shape")[py::int_(1)]); }
long long n_targets(py::handle self) { return static_cast<long long>(py::len(self.attr("target_columns"))); }

// Every step but the last, as (name, estimator) pairs.
std::vector<std::pair<py::object, py::object>> transforming_steps(py::handle self) {
    std::vector<std::pair<py::object, py::object>> out;
    py::list steps(self.attr("steps"));
    for (std::size_t i = 0; i + 1 < py::len(steps); ++i) {
        auto pair = vb::unpack(steps[i], 2);
        out.emplace_back(pair[0], pair[1]);
    }
    return out;
}

// `rows` placeholder rows of 0.0 below X, so the window steps cut windows for the horizon.
py::object with_placeholder_rows(py::object X, py::handle pred_win) {
    if (!vb::gt(pred_win, 0)) return X;
    py::object dummy = np().attr("full")(py::make_tuple(pred_win, X.attr("shape")[py::int_(1)]), 0.0);
    return np().attr("concatenate")(py::make_tuple(X, dummy), py::arg("axis") = 0);
}

// The prediction type as text; anything that is not a string behaves as "sliding".
std::string type_of(py::handle prediction_type) {
    return py::isinstance<py::str>(prediction_type) ? prediction_type.cast<std::string>() : std::string();
}

bool has_look_ahead_columns(py::handle self) {
    py::object cols = self.attr("look_ahead_columns");
    return !cols.is_none() && py::len(cols) > 0;
}

// ------------------------------------------------------------------ construction

void init(py::object self, py::object steps, py::object feature_columns, py::object target_columns,
          py::object time_column, py::object id_column, py::object lookback_win, py::object pred_win,
          py::object store_lookback_history, py::object scoring, py::object pred_interval_regressor,
          py::object look_ahead_columns) {
    self.attr("steps") = steps;
    self.attr("id_column") = id_column;
    self.attr("feature_columns") = feature_columns;
    self.attr("target_columns") = target_columns;
    self.attr("lookback_win") = lookback_win;
    self.attr("pred_win") = pred_win;
    self.attr("time_column") = time_column;
    self.attr("store_lookback_history") = store_lookback_history;
    self.attr("scoring") = scoring;
    self.attr("pred_interval_regressor") = pred_interval_regressor;
    self.attr("look_ahead_columns") = look_ahead_columns;
}

void set_scoring(py::object self, py::object scoring) { self.attr("scoring") = scoring; }

// Pushes the Forecaster's column roles, lookback and horizon into every step (the final
// estimator included) that declares a parameter of that name: one set_params per step.
void set_steps_for_fit(py::object self) {
    for (py::handle pair : self.attr("steps")) {
        py::object est = pair[py::int_(1)];
        py::dict params;
        for (const char* name : kStepParams)
            if (vb::contains(est.attr("get_params")().attr("keys")(), py::str(name))) params[name] = self.attr(name);
        if (py::len(params) > 0) est.attr("set_params")(**params);
    }
}

// ------------------------------------------------------------------ input normalisation

// A numpy input becomes an object-dtype copy whose feature and target cells are floats;
// timestamps and identifiers keep their values.  Anything else (a frame) passes as is.
// A pandas frame as the table of its values (column positions refer to its columns, once
// checked against the names fit saw); the public entries read frames so.
py::object positional(py::object self, py::object X) {
    vb::check_feature_names(self, X);
    if (vb::hasattr(X, "iloc") && vb::hasattr(X, "columns")) return vb::as_matrix(X);
    return X;
}

// X as predict, predict_interval and score read it: with the rows fit kept going on above
// it, X of another width is refused naming both widths.
py::object rows_to_read(py::object self, py::object X) {
    X = positional(self, X);
    if (vb::truth(self.attr("store_lookback_history")))
        vb::refuse_other_width_than_kept(self, vb::getattr(self, "lookback_data_X", py::none()), X);
    return self.attr("_check_X")(X);
}

py::object check_X(py::object self, py::object X) {
    py::object n = np();
    if (!py::isinstance(X, n.attr("ndarray")) && !py::isinstance(X, n.attr("generic"))) return X;
    py::object out = X.attr("copy")();
    const long long ndim = vb::to_index(n.attr("ndim")(X));
    py::object columns = self.attr("feature_columns") + self.attr("target_columns");
    if (ndim < 2)
        vb::raise(vb::exc_IndexError(), "X must be a two-dimensional array (rows by columns); it has " +
                                            std::to_string(ndim) + " dimension(s)");
    if (!vb::eq(out.attr("dtype"), n.attr("dtype")("O")))
        out = out.attr("astype")(vb::import("builtins").attr("object"));
    py::list distinct(vb::import("builtins").attr("dict").attr("fromkeys")(columns));
    py::object index = py::make_tuple(all(), distinct);
    out[index] = out[index].attr("astype")(vb::import("builtins").attr("float"));
    return out;
}

// ------------------------------------------------------------------ lookback history

// The default future values of the look-ahead columns: their NaN-ignoring means over
// `rows`, one row of them repeated pred_win times.
py::object look_ahead_means(py::object self, py::object rows) {
    py::object n = np();
    py::object cols = self.attr("look_ahead_columns");
    py::object values = rows[py::make_tuple(all(), py::list(cols))].attr("astype")(n.attr("float64"));
    py::object means = n.attr("nanmean")(values, py::arg("axis") = 0).attr("reshape")(-1, py::len(cols));
    return n.attr("repeat")(means, self.attr("pred_win"), py::arg("axis") = 0);
}

void store_lookback_history(py::object self, py::object X) {
    if (!vb::truth(self.attr("store_lookback_history"))) vb::raise(vb::exc_Exception(), kNoHistory);
    py::object m = max_lookback(self);
    if (!vb::gt(m, 0)) {
        self.attr("lookback_data_X") = py::none();
        return;
    }
    // A copy: the history must not change when the caller reuses its training buffer.
    py::object history = X[py::make_tuple(from(-vb::to_index(m)), all())].attr("copy")();
    self.attr("lookback_data_X") = history;
    if (has_look_ahead_columns(self)) self.attr("look_ahead_mean") = look_ahead_means(self, history);
}

py::object add_lookback_history(py::object self, py::object X) {
    if (!vb::truth(self.attr("store_lookback_history"))) vb::raise(vb::exc_Exception(), kNoHistory);
    const bool stored = vb::gt(max_lookback(self), 0);
    if (X.is_none()) return stored ? self.attr("lookback_data_X").attr("copy")() : py::none();
    if (!stored) return X;
    vb::refuse_other_width_than_kept(self, self.attr("lookback_data_X"), X);
    return np().attr("concatenate")(py::make_tuple(self.attr("lookback_data_X"), X));
}

// pred_win rows below X: NaN except in the look-ahead columns, which take `exogenous`.
py::object add_exogenous(py::object self, py::object X, py::object exogenous) {
    py::object n = np();
    py::object exo = n.attr("asarray")(exogenous);
    if (vb::to_index(exo.attr("ndim")) == 1) exo = exo.attr("reshape")(-1, 1);
    py::object pred_win = self.attr("pred_win");
    // Checked in every build: a mismatch would silently put values in the wrong rows.
    if (!vb::eq(pred_win, py::int_(py::len(exo))))
        vb::raise(PyExc_AssertionError, "number of rows in exogenous cols should match with pred win.");
    py::object cols = self.attr("look_ahead_columns");
    if (!vb::eq(py::int_(py::len(cols)), exo.attr("shape")[py::int_(1)]))
        vb::raise(PyExc_AssertionError, "exogenous cols not in proper format.");
    py::object block = n.attr("full")(py::make_tuple(pred_win, X.attr("shape")[py::int_(1)]), n.attr("nan"));
    long long i = 0;
    for (py::handle col : cols) block[py::make_tuple(all(), col)] = exo[py::make_tuple(all(), py::int_(i++))];
    return n.attr("vstack")(py::make_tuple(X, block));
}

// ------------------------------------------------------------------ forward passes

py::object forward_fit(py::object self, py::object X, py::object y) {
    py::object Xt = X, yt = y;
    auto steps = transforming_steps(self);
    for (std::size_t pos = 0; pos < steps.size(); ++pos) {
        const auto& [name, step] = steps[pos];
        py::object res;
        if (vb::hasattr(step, "fit_transform")) {
            res = step.attr("fit_transform")(Xt, yt);
        } else if (is_instance(step, "XYScaler")) {
            res = step.attr("fit")(Xt, yt).attr("transform")(Xt, yt);
        } else {
            res = step.attr("fit")(Xt, yt).attr("transform")(Xt);
        }
        py::object x_res = res;
        if (py::isinstance<py::tuple>(res)) {
            x_res = res[py::int_(0)];
            yt = res[py::int_(1)];
        }
        const long long n_in = n_cols(Xt), n_out = n_cols(x_res);
        if (is_instance(step, "TSColumnTransformer") || is_instance(step, "FeatureUnion")) {
            // New columns come after the received ones: later window steps also look at
            // them, with a lookback of one row each.
            const long long added = n_out - n_in;
            for (std::size_t later = pos + 1; later < steps.size(); ++later) {
                py::object est = steps[later].second;
                if (!vb::contains(est.attr("get_params")(), py::str("feature_columns"))) continue;
                if (!vb::contains(est.attr("get_params")(), py::str("lookback_win"))) continue;
                py::object features = est.attr("feature_columns");
                const std::size_t fc_len = py::len(features);
                py::list new_features;
                for (py::handle f : features) new_features.append(f);
                for (long long c = n_in; c < n_out; ++c) new_features.append(c);
                est.attr("feature_columns") = new_features;
                py::object lookback = est.attr("lookback_win");
                py::list new_lookback;
                if (py::isinstance<py::list>(lookback)) {
                    for (py::handle l : lookback) new_lookback.append(l);
                } else {
                    for (std::size_t k = 0; k < fc_len; ++k) new_lookback.append(lookback);
                }
                for (long long k = 0; k < added; ++k) new_lookback.append(1);
                est.attr("lookback_win") = new_lookback;
            }
        }
        if (n_out < n_in)
            g("LOGGER").attr("info")("Applying %s has reduced the number of columns. It may results in violation",
                                     vb::str_of(name));
        Xt = x_res;
    }
    return py::make_tuple(Xt, yt);
}

py::object forward(py::object self, py::object X, py::object y) {
    py::object Xt = X, yt = y;
    for (const auto& step : transforming_steps(self)) {
        py::object res = step.second.attr("transform")(Xt);
        if (py::isinstance<py::tuple>(res)) {
            Xt = res[py::int_(0)];
            yt = res[py::int_(1)];
        } else {
            Xt = res;
        }
    }
    return py::make_tuple(Xt, yt);
}

py::object inverse(py::object self, py::object y) {
    py::list steps(self.attr("steps"));
    for (long long i = static_cast<long long>(py::len(steps)) - 2; i >= 0; --i) {
        py::object step = steps[static_cast<std::size_t>(i)][py::int_(1)];
        if (is_instance(step, "TargetTransformer")) {
            py::object inv = step.attr("inverse_transform")(y);
            const long long T = n_targets(self);
            if (vb::eq(self.attr("pred_win"), py::int_(1))) {
                y = inv.attr("reshape")(-1, T);
            } else {
                // One row per block of T inverted rows, horizon step by horizon step.
                if (T == 0) vb::raise(vb::exc_ZeroDivisionError(), "float division by zero");
                y = vb::regroup_blocks(inv, static_cast<std::size_t>(T));
            }
        } else if (is_instance(step, "DualTransformer")) {
            y = step.attr("inverse_transform")(y);
        }
    }
    return y;
}

// ------------------------------------------------------------------ fitting

void check_lookback(py::object self, const char* text) {
    if (self.attr("lookback_win").is_none() && !is_state_space(self)) vb::raise(vb::exc_Exception(), text);
}

py::object fit_transformed(py::object self, py::object X, py::object y) {
    set_steps_for_fit(self);
    if (!is_state_space(self) && vb::truth(self.attr("store_lookback_history")))
        self.attr("_store_lookback_history_X")(X);
    return self.attr("_forward_fit_data_transformation")(X, y);
}

py::object get_fit_X_y(py::object self, py::object X, py::object y) {
    check_lookback(self, "Set the lookback window");
    return fit_transformed(self, X, y);
}

py::object fit(py::object self, py::object X, py::object y) {
    vb::refuse_column_names_of(self, {"feature_columns", "target_columns", "look_ahead_columns"}, X);
    vb::refuse_positions_past_of(self, {"feature_columns", "target_columns", "look_ahead_columns"}, X);
    vb::record_feature_names(self, X);
    const py::object given = X;
    X = self.attr("_check_X")(positional(self, X));
    vb::warn_non_finite(self, given, X, {"target_columns", "feature_columns"},
                        "a final estimator that takes no NaN or infinite value fails on the training windows; fill or "
                        "leave out those values first");
    check_lookback(self, "Set the lookback window to integer value");
    auto Xy = vb::unpack(fit_transformed(self, X, y), 2);
    if (!is_state_space(self))
        vb::refuse_empty_windows(Xy[0], py::len(X), self.attr("lookback_win"), self.attr("pred_win"));
    py::object regressor = self.attr("pred_interval_regressor");
    if (vb::truth(regressor)) {
        regressor.attr("estimator") = vb::import_attr("sklearn.base", "clone")(final_estimator(self));
        regressor.attr("fit")(Xy[0], Xy[1]);
    } else {
        final_estimator(self).attr("fit")(Xy[0], Xy[1]);
    }
    return self;
}

// ------------------------------------------------------------------ prediction

// The rows the final estimator's input is cut from, for a prediction type.  With
// `look_ahead` the horizon rows carry future exogenous values instead of 0.0.
py::object prepare_rows(py::object self, py::object X, const std::string& type, bool look_ahead,
                        py::object supporting_features) {
    if (vb::truth(self.attr("store_lookback_history")) && type != "training")
        X = self.attr("_add_lookback_history_to_X")(X);
    py::object pred_win = self.attr("pred_win");
    if (type == "forecast") {
        py::object m = max_lookback(self);
        const long long rows = n_rows(X);
        if (vb::lt(vb::steal_result(PyNumber_Subtract(py::int_(rows).ptr(), m.ptr())), 0))
            vb::raise(vb::exc_Exception(), kLookbackTooLong);
        const long long start = rows - vb::to_index(m);
        if (look_ahead) {
            // Without given future values the look-ahead columns keep the means of the stored
            // history or, when fit kept none, of the lookback rows given here.
            py::object exo = supporting_features;
            if (!exo.is_none())
                exo = vb::look_ahead_rows(exo, self.attr("pred_win"), self.attr("look_ahead_columns"), self);
            if (exo.is_none())
                exo = vb::hasattr(self, "look_ahead_mean")
                          ? py::object(self.attr("look_ahead_mean"))
                          : look_ahead_means(self, X[py::make_tuple(from(start), all())]);
            X = self.attr("_add_exogenous_to_X")(X, exo);
            X = X[py::make_tuple(from(start), all())];
            X[vb::import_attr("pandas", "isnull")(X)] = 0.0;
            return X;
        }
        X = X[py::make_tuple(from(start), all())];
        return with_placeholder_rows(X, pred_win);
    }
    if (type == "rolling") return with_placeholder_rows(X, pred_win);
    return X;
}

py::object get_predict_X(py::object self, py::object X, py::object prediction_type) {
    X = self.attr("_check_X")(X);
    if (!is_state_space(self)) X = prepare_rows(self, X, type_of(prediction_type), false, py::none());
    return self.attr("_forward_data_transformation")(X)[py::int_(0)];
}

bool skips_inverse(py::handle est) { return vb::contains(est.attr("get_params")(), py::str("output_type")); }

py::object per_row(py::handle values, py::handle Xt) {
    return np().attr("reshape")(values, py::make_tuple(Xt.attr("shape")[py::int_(0)], -1));
}

// A forecaster with an interval regressor fits the regressor's copy of the final step and
// leaves the step itself as it was, so the pipeline's own fitted test says no: a fitted
// interval regressor (as in a forecaster pickled before fits were marked) counts too.
void require_fitted(py::handle self) {
    py::object interval = vb::getattr(self, "pred_interval_regressor", py::none());
    if (!interval.is_none() && vb::fitted_by_sklearn_rule(interval)) return;
    vb::require_fitted(self);  // said in the forecaster's name, not its final step's
}

py::object predict(py::object self, py::object X, py::object supporting_features, py::object prediction_type) {
    require_fitted(self);
    py::object n = np();
    if (py::isinstance(supporting_features, n.attr("matrix")))
        supporting_features = n.attr("asarray")(supporting_features).attr("squeeze")();
    if (!X.is_none()) X = rows_to_read(self, X);
    const std::string type = type_of(prediction_type);
    // Future rows fill the look-ahead columns of a forecast only: without any they would
    // be ignored, so they are refused; the other types read the look-ahead values from X.
    if (!supporting_features.is_none() && type == "forecast" && !has_look_ahead_columns(self))
        vb::look_ahead_rows(supporting_features, self.attr("pred_win"), py::list());
    if (type != "forecast")
        vb::refuse_rows_over_X(supporting_features, "look-ahead column", has_look_ahead_columns(self),
                               (type.empty() ? std::string("sliding") : type) + " prediction");
    py::object est = final_estimator(self);
    if (X.is_none() && !is_state_space(self) && !vb::truth(self.attr("store_lookback_history")))
        vb::raise(vb::exc_ValueError(),
                  "X is None, but this Forecaster keeps no lookback history to forecast from: pass the latest rows "
                  "(at least lookback_win of them) as X, or build it with store_lookback_history=True so that fit "
                  "keeps them");
    py::object y_pred;
    if (is_state_space(self)) {
        py::object Xt = self.attr("_forward_data_transformation")(X)[py::int_(0)];
        y_pred = est.attr("predict")(Xt, py::arg("prediction_type") = prediction_type);
        y_pred = self.attr("_inverse_data_transformation")(y_pred);
    } else {
        X = prepare_rows(self, X, type, has_look_ahead_columns(self), supporting_features);
        py::object Xt = self.attr("_forward_data_transformation")(X)[py::int_(0)];
        py::object regressor = self.attr("pred_interval_regressor");
        if (vb::truth(regressor))
            y_pred = vb::unpack(regressor.attr("predict")(Xt, py::arg("alpha") = 0.05), 2)[0];
        else
            y_pred = est.attr("predict")(Xt);
        y_pred = per_row(y_pred, Xt);
        if (!skips_inverse(est)) y_pred = self.attr("_inverse_data_transformation")(y_pred);
    }
    if (type == "forecast" || type == "rolling") y_pred = y_pred.attr("reshape")(-1, n_targets(self));
    return y_pred;
}

// ------------------------------------------------------------------ intervals and score

py::object predict_interval(py::object self, py::object X, py::object prediction_type) {
    // A state-space final step has no interval regressor fitted on windowed rows, so
    // there are no bounds to give: refuse instead of returning made-up ones.
    if (is_state_space(self))
        vb::raise(vb::exc_ValueError(),
                  "predict_interval needs bounds from the interval regressor; a pipeline whose final step is a "
                  "StateSpaceEstimator has none");
    // The bounds come from the interval regressor alone: without one there are none
    // (said before the fitted test: fitting first would not help).
    py::object regressor = vb::getattr(self, "pred_interval_regressor", py::none());
    if (regressor.is_none())
        vb::raise(vb::exc_AttributeError(),
                  "predict_interval needs an interval regressor: build the Forecaster with "
                  "pred_interval_regressor=<object>, which fit gives a clone of the final step as its `estimator` "
                  "and fits on the windowed rows, and whose predict(X, alpha=0.05) returns the point predictions "
                  "(n rows) and their 95% bounds of shape (n, 2, k) for k values per row (lower at [:, 0], upper "
                  "at [:, 1])");
    require_fitted(self);
    X = rows_to_read(self, X);
    const std::string type = type_of(prediction_type);
    // The rows predict(X) reads, look-ahead values of the horizon and all (it takes no
    // future rows: the kept means, or those of the last window of X), so that the point
    // and bounds are those of predict(X)'s forecast.
    X = prepare_rows(self, X, type, has_look_ahead_columns(self), py::none());
    py::object Xt = self.attr("_forward_data_transformation")(X)[py::int_(0)];
    auto res = vb::unpack(regressor.attr("predict")(Xt, py::arg("alpha") = 0.05), 2);
    py::object bounds = res[1];
    py::object parts[3] = {per_row(res[0], Xt), per_row(bounds[py::make_tuple(all(), 0)], Xt),
                           per_row(bounds[py::make_tuple(all(), 1)], Xt)};
    if (!skips_inverse(final_estimator(self)))
        for (auto& part : parts) part = self.attr("_inverse_data_transformation")(part);
    if (type == "forecast")
        for (auto& part : parts) part = part.attr("reshape")(-1, n_targets(self));
    return np().attr("hstack")(py::make_tuple(parts[1], parts[0], parts[2]));
}

// Row r holds the targets of rows r .. r+P-1: horizon step by horizon step, targets
// within each step.
py::object ground_truth(py::object self, py::object X) {
    py::object n = np();
    py::object targets = n.attr("asarray")(X)[py::make_tuple(all(), py::list(self.attr("target_columns")))];
    targets = targets.attr("astype")(n.attr("float64"));
    const long long rows = n_rows(targets), k = n_cols(targets);
    const long long P = vb::to_index(self.attr("pred_win"));
    if (P < 1) vb::raise(vb::exc_ValueError(), "score needs a pred_win of at least 1, got " + std::to_string(P));
    if (rows < P - 1)
        vb::raise(vb::exc_ValueError(), "score needs at least pred_win - 1 = " + std::to_string(P - 1) +
                                            " rows of X, got " + std::to_string(rows));
    if (rows == P - 1) return n.attr("empty")(py::make_tuple(0, P * k));
    py::object windows =
        vb::import_attr("numpy.lib.stride_tricks", "sliding_window_view")(targets, P, py::arg("axis") = 0);
    return windows.attr("transpose")(0, 2, 1).attr("reshape")(rows - P + 1, P * k);
}

py::object score(py::object self, py::object X, py::object, py::object sample_weight) {
    require_fitted(self);
    X = rows_to_read(self, X);
    py::object truth = ground_truth(self, X);
    if (!vb::truth(self.attr("store_lookback_history"))) {
        // Without stored history the first windows need L rows of X before them; a
        // lookback of None (state-space) or below 0 drops nothing.
        py::object m = max_lookback(self);
        const long long drop = m.is_none() ? 0 : std::max(0LL, vb::to_index(m));
        truth = truth[py::make_tuple(from(drop), all())];
    }
    py::object pred = self.attr("predict")(X, py::arg("prediction_type") = "sliding");
    py::object scorer = self.attr("scoring");
    py::dict kwargs(scorer.attr("_kwargs"));
    py::object metric = scorer.attr("_score_func");
    py::object value;
    if (!sample_weight.is_none()) {
        if (kwargs.contains("sample_weight"))
            vb::raise(vb::exc_TypeError(), vb::str_of(metric.attr("__name__")).cast<std::string>() +
                                               "() got multiple values for keyword argument 'sample_weight'");
        value = metric(truth, pred, py::arg("sample_weight") = sample_weight, **kwargs);
    } else {
        value = metric(truth, pred, **kwargs);
    }
    return py::object(scorer.attr("_sign")) * value;
}

}  // namespace
}  // namespace velmora::forecaster

PYBIND11_MODULE(_forecaster, m) {
    using namespace velmora::forecaster;
    this_module.set(m);
    m.attr("logging") = vb::import("logging");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("get_scorer") = vb::import_attr("sklearn.metrics", "get_scorer");
    m.attr("FeatureUnion") = vb::import_attr("sklearn.pipeline", "FeatureUnion");
    py::object pipeline = vb::import_attr("sklearn.pipeline", "Pipeline");
    m.attr("Pipeline") = pipeline;
    for (const char* name : {"DualTransformer", "XYScaler"})
        m.attr(name) = vb::import_from("velmora.deps.zarn.preprocessing.transformer", name);
    m.attr("TSColumnTransformer") =
        vb::import_from("velmora.deps.zarn.preprocessing.ts_column_transformer", "TSColumnTransformer");
    m.attr("TargetTransformer") =
        vb::import_from("velmora.deps.zarn.preprocessing.ts_transformer", "TargetTransformer");
    m.attr("StateSpaceEstimator") = vb::import_from("velmora.deps.zarn.time_series.models.base", "StateSpaceEstimator");
    m.attr("get_max_lookback") = vb::import_from("velmora.deps.zarn.utils.period_probe", "get_max_lookback");
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(this_module.name());

    // Shared defaults: every Forecaster built without them holds these very objects.
    py::object default_scorer = m.attr("get_scorer")("neg_mean_absolute_error");
    py::list default_look_ahead;

    vb::ClassBuilder(m, "Forecaster", {pipeline})
        .doc(
            "Wrapper of the scikit-learn pipeline that accommodates transformers which modify\n"
            "both X and y.  The Forecaster holds the time-series parameters (feature, target,\n"
            "time, id and look-ahead columns, lookback window, prediction horizon) and pushes\n"
            "them into every step that declares them before each fit.  predict gives\n"
            "'forecast' (the horizon after the last rows), 'rolling', 'sliding' and\n"
            "'training' predictions; predict_interval returns lower bounds, predictions and\n"
            "upper bounds side by side; score rates sliding predictions against the targets\n"
            "of X itself.")
        .init({vb::arg("steps"), vb::kwonly("feature_columns", py::none()), vb::kwonly("target_columns", py::none()),
               vb::kwonly("time_column", py::none()), vb::kwonly("id_column", py::none()),
               vb::kwonly("lookback_win", py::none()), vb::kwonly("pred_win", py::none()),
               vb::kwonly("store_lookback_history", py::bool_(false)), vb::kwonly("scoring", default_scorer),
               vb::kwonly("pred_interval_regressor", py::none()), vb::kwonly("look_ahead_columns", default_look_ahead)},
              &init)
        .method("set_scoring", {vb::arg("scoring")}, &set_scoring,
                "Sets the scorer that score uses.\n"
                "\n"
                "Parameters:\n"
                "    scoring (scorer, required): a scikit-learn scorer.\n"
                "\n"
                "Return:\n"
                "    None.")
        .property(
            "feature_names_in_", [](py::object self) -> py::object { return vb::recorded_feature_names(self); },
            "The column names of the frame fit was given (a frame later given is read by them).")
        .method("_check_X", {vb::arg("X")}, &check_X)
        .method("_add_exogenous_to_X", {vb::arg("X"), vb::arg("exogenous")}, &add_exogenous)
        .method("_store_lookback_history_X", {vb::arg("X")}, &store_lookback_history)
        .method("_add_lookback_history_to_X", {vb::arg("X")}, &add_lookback_history)
        .method("_forward_fit_data_transformation", {vb::arg("X"), vb::arg("y", py::none())}, &forward_fit)
        .method("_forward_data_transformation", {vb::arg("X"), vb::arg("y", py::none())}, &forward)
        .method("_inverse_data_transformation", {vb::arg("y", py::none())}, &inverse)
        .method("_get_fit_X_y", {vb::arg("X"), vb::arg("y", py::none())}, &get_fit_X_y)
        .method("_set_steps_for_fit", {}, &set_steps_for_fit)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Pushes the time-series parameters into the steps, transforms X and y through them and fits the final "
                "estimator (or the interval regressor around a clone of it).\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, required): rows by columns.\n"
                "    y (numpy array, optional): targets; taken from the target columns of X when None (default None).\n"
                "\n"
                "Return:\n"
                "    Forecaster: self.")
        .method("_get_predict_X", {vb::arg("X"), vb::arg("prediction_type", "forecast")}, &get_predict_X)
        .method("predict",
                {vb::arg("X", py::none()), vb::arg("supporting_features", py::none()),
                 vb::arg("prediction_type", "forecast")},
                &predict,
                "Predicts the targets.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, optional): rows by columns (default None: the stored\n"
                "        lookback history; a ValueError without store_lookback_history=True).\n"
                "    supporting_features (numpy array, optional): future values of the look-ahead columns,\n"
                "        pred_win rows or more (the first are used) by one column per look-ahead column, every\n"
                "        value finite (default None: their means over the lookback rows).\n"
                "    prediction_type (string, optional): \"forecast\" (the horizon after the last rows), \"rolling\", "
                "\"sliding\" or \"training\" (default \"forecast\").\n"
                "\n"
                "Return:\n"
                "    numpy array: one column per target for \"forecast\" and \"rolling\".")
        .method("predict_interval", {vb::arg("X"), vb::arg("prediction_type", "forecast")}, &predict_interval,
                "Predictions with 95% bounds from the interval regressor.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, required): rows by columns.\n"
                "    prediction_type (string, optional): as in predict (default \"forecast\").\n"
                "\n"
                "Return:\n"
                "    numpy array: lower bounds, predictions and upper bounds side by side.  The predictions\n"
                "    are those of predict(X): with look-ahead columns the horizon holds what predict reads\n"
                "    without supporting_features (the kept means, or those of the last window of X).\n"
                "\n"
                "Raises:\n"
                "    AttributeError: without pred_interval_regressor (an object given a clone of the final\n"
                "        step as `estimator` by fit, whose predict(X, alpha=0.05) returns the points and\n"
                "        their bounds of shape (n, 2, k)).\n"
                "    ValueError: when the final step is a state-space estimator, which gives no bounds.")
        .method("score", {vb::arg("X"), vb::arg("y", py::none()), vb::arg("sample_weight", py::none())}, &score,
                "Rates sliding predictions against the targets of X itself with the scorer.\n"
                "\n"
                "Parameters:\n"
                "    X (numpy array or pandas frame, required): rows by columns.\n"
                "    y (numpy array, optional): ignored (default None).\n"
                "    sample_weight (numpy array, optional): weights handed to the metric (default None).\n"
                "\n"
                "Return:\n"
                "    float: the score (greater is better).")
        .finish();
}
