// Construction, parameters, column bookkeeping and the fit path of the windowed
// forecaster.
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/datetimes.hpp"
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/keywords.hpp"
#include "bind/row_names.hpp"
#include "bind/training_windows.hpp"
#include "common.hpp"

namespace velmora::lagwise_models {

namespace {

py::object init(py::object self, py::object steps, py::object feature_columns, py::object target_columns,
                py::object look_ahead_fcolumns, py::object lookback_win, py::object pred_win, py::object time_column,
                py::object init_time_optimization, py::object data_transformation_scheme,
                py::object multistep_prediction_strategy, py::object multistep_prediction_win,
                py::object multivariate_column_encoding, py::object store_lookback_history, py::object kwarg) {
    // Of further keywords only "estimator" is read (the final regressor get_params lists, which
    // a copy is built with): any other is a misspelt or foreign setting, which would be lost.
    vb::refuse_unknown_keywords(self, kwarg, {"estimator"});
    vb::import_attr("builtins", "super")(mod("ZARNTimeSeriesEstimator"), self).attr("__init__")();
    // Positions given as a one-shot iterator are read once, here, into the list every check,
    // the window step and a copy of the forecaster then read.
    feature_columns = vb::positions_read_once(feature_columns);
    target_columns = vb::positions_read_once(target_columns);
    look_ahead_fcolumns = vb::positions_read_once(look_ahead_fcolumns);
    // A new list for every instance: no default object is shared.
    py::object look_ahead = look_ahead_fcolumns.is_none() ? py::object(py::list()) : look_ahead_fcolumns;
    self.attr("steps") = steps;
    self.attr("scoring") = mod("get_scorer")("neg_mean_absolute_error");
    self.attr("cv") = py::none();
    self.attr("feature_columns") = feature_columns;
    self.attr("target_columns") = target_columns;
    self.attr("time_column") = time_column;
    self.attr("lookback_win") = lookback_win;
    self.attr("pred_win") = pred_win;
    self.attr("init_time_optimization") = init_time_optimization;
    self.attr("data_transformation_scheme") = data_transformation_scheme;
    self.attr("algorithm") = py::str("_") + vb::str_of(data_transformation_scheme);
    self.attr("multistep_prediction_strategy") = multistep_prediction_strategy;
    self.attr("multistep_prediction_win") = multistep_prediction_win;
    self.attr("multivariate_column_encoding") = multivariate_column_encoding;
    self.attr("store_lookback_history") = store_lookback_history;
    self.attr("named_steps") = self.attr("_get_named_steps")(self.attr("steps"));
    self.attr("transformer_steps") = py::none();
    self.attr("is_automate_run") = py::bool_(true);
    self.attr("look_ahead_fcolumns") = look_ahead;
    py::dict kw = py::reinterpret_borrow<py::dict>(kwarg);
    if (kw.contains("estimator")) self.attr("estimator") = kw["estimator"];
    return py::none();
}

py::object get_named_steps(py::object, py::object steps) {
    py::dict named;
    for (py::handle pair : steps) named[pair[py::int_(0)]] = pair[py::int_(1)];
    return std::move(named);
}

py::object set_scoring(py::object self, py::object scoring) {
    self.attr("scoring") = scoring;
    return self;
}

py::object set_cross_validation(py::object self, py::object cv) {
    self.attr("cv") = cv;
    return self;
}

py::object encoder_classes() {
    return py::make_tuple(mod("NormalizedFlatten"), mod("DifferenceNormalizedFlatten"), mod("LocalizedFlatten"),
                          mod("DifferenceFlatten"));
}

py::object first_transformer(py::handle self) { return self.attr("transformer_steps")[py::int_(0)]; }

py::object multi_variate_col_encoder(py::object self, py::object Xt) {
    const std::size_t T = target_count(self);
    if (T < 2) return Xt;
    if (!py::isinstance(first_transformer(self), encoder_classes())) return Xt;
    const std::size_t n = py::len(Xt);
    py::array_t<double> mask({n, T});
    double* d = mask.mutable_data();
    std::fill(d, d + n * T, 0.0);
    // Row r of each whole block of T rows marks target r mod T; rows past the last
    // whole block keep all-zero indicators.
    const std::size_t whole = (n / T) * T;
    for (std::size_t r = 0; r < whole; ++r) d[r * T + r % T] = 1.0;
    return np().attr("concatenate")(py::make_tuple(Xt, mask), py::arg("axis") = 1);
}

py::object transformer_helper(py::object self, py::object y_pred) {
    return vb::regroup_blocks(y_pred, target_count(self));
}

py::object reset_fc_cols_and_lookback(py::object, py::object feature_columns, py::object target_columns,
                                      py::object lookback_win, py::object) {
    py::list look_ahead, fc_cols, new_lookback;
    if (!PyList_Check(lookback_win.ptr())) return py::make_tuple(feature_columns, lookback_win, look_ahead);
    std::size_t idx = 0;
    for (py::handle item : lookback_win) {
        py::object column = feature_columns[py::int_(idx)];
        if (vb::lt(item, 0)) {
            if (assertions_enabled() && vb::contains(target_columns, column))
                vb::raise(PyExc_AssertionError, "feature col should not be part of target col.");
            look_ahead.append(column);
        } else {
            fc_cols.append(column);
            new_lookback.append(item);
        }
        ++idx;
    }
    return py::make_tuple(fc_cols, new_lookback, look_ahead);
}

bool is_exogenous(py::handle self) {
    py::object la = self.attr("look_ahead_fcolumns");
    if (!vb::ne(la, py::none())) return false;
    if (py::len(la) > 0) return true;
    py::object fc = self.attr("feature_columns"), tc = self.attr("target_columns");
    if (fc.is_none()) {
        // the window step's own columns; with none it reads every column of X, the targets' and more
        fc = window_feature_columns(self, py::none());
        if (fc.is_none()) return true;
    }
    if (vb::ne(py::set(fc), py::set(tc))) return true;
    return py::len(fc) == 0;
}

py::object adjust_indices(py::object self, py::object target_columns, py::object feature_columns) {
    if (is_exogenous(self))
        vb::raise(vb::exc_RuntimeError(), "Should not call adjust_indices on an exogenous pipeline");
    if (target_columns.is_none()) target_columns = py::list();
    if (feature_columns.is_none()) feature_columns = py::list();
    self.attr("target_columns") = target_columns;
    self.attr("feature_columns") = feature_columns;
    // The difference and localized presets window every target on its own columns.
    const bool per_target = py::isinstance(
        self, py::make_tuple(mod("DifferenceFlattenAutoEnsembler"), mod("LocalizedFlattenAutoEnsembler")));
    for (py::handle step : self.attr("transformer_steps")) {
        py::object fn = vb::getattr(step, "_adjust_indices", py::none());
        if (fn.is_none() || !PyCallable_Check(fn.ptr())) continue;
        fn(py::arg("target_columns") = target_columns,
           py::arg("feature_columns") = per_target ? target_columns : feature_columns);
    }
    return py::none();
}

py::object validate_steps(py::object, py::object steps) {
    py::list transformers;
    const py::ssize_t n = py::len(steps);
    for (py::ssize_t i = 0; i + 1 < n; ++i) transformers.append(steps[py::int_(i)][py::int_(1)]);
    py::object last = steps[py::int_(-1)][py::int_(1)];
    if (transformers.empty()) raise_message("VELMORA0043E");
    if (!vb::truth(mod("check_object_is_estimator")(last))) raise_message("VELMORA0044E");
    return py::none();
}

py::object init_transformer_and_estimator(py::object self) {
    py::object steps = self.attr("steps");
    self.attr("_validate_steps")(steps);
    py::list transformers;
    const py::ssize_t n = py::len(steps);
    for (py::ssize_t i = 0; i + 1 < n; ++i) transformers.append(steps[py::int_(i)][py::int_(1)]);
    self.attr("transformer_steps") = transformers;
    if (vb::truth(self.attr("init_time_optimization")) && vb::truth(self.attr("is_automate_run"))) return py::none();
    self.attr("estimator") = steps[py::int_(-1)][py::int_(1)];
    return py::none();
}

// A step's result: a tuple gives X and y, anything else X alone.
void take_result(py::object res, py::object& Xt, py::object& yt) {
    if (PyTuple_Check(res.ptr())) {
        Xt = res[py::int_(0)];
        yt = res[py::int_(1)];
    } else {
        Xt = res;
    }
}

py::object data_fit_transform(py::object self, py::object X, py::object y) {
    py::object Xt = X, yt = y;
    for (py::handle step : self.attr("transformer_steps")) {
        py::object res = vb::hasattr(step, "fit_transform") ? step.attr("fit_transform")(Xt, yt)
                                                            : step.attr("fit")(Xt, yt).attr("transform")(Xt);
        take_result(res, Xt, yt);
    }
    return py::make_tuple(Xt, yt);
}

py::object data_transform(py::object self, py::object X, py::object y) {
    py::object Xt = X, yt = y;
    for (py::handle step : self.attr("transformer_steps")) take_result(step.attr("transform")(Xt), Xt, yt);
    return py::make_tuple(Xt, yt);
}

py::object display_transformations(py::object self, py::object X, py::object y) {
    X = self.attr("_input_data_transformation")(X);
    return self.attr("_data_fit_transform")(X, y);
}

// ---------------------------------------------------------------- the window step's settings

// A setting that the forecaster shares with its window step (the first transformer
// step): the forecaster's name and the step's names for it.  Of the step's names the first
// that holds a value is the one in use, as the Flatten family reads its two spellings; a
// value given to a step that holds none goes to the last name it declares (the spelling
// the presets give).
struct Shared {
    const char* own;
    std::vector<const char*> step_names;
    bool columns;  // column roles: unset is None (look-ahead columns: also an empty list)
    bool as_set;   // the order of these columns only lays out the step's rows
};

const Shared kShared[] = {
    {"lookback_win", {"lookback_win"}, false, false},
    {"pred_win", {"pred_win"}, false, false},
    {"feature_columns", {"feature_columns", "feature_col_index"}, true, true},
    // the order of the targets is the order of the forecast's columns and of the values fed back
    {"target_columns", {"target_columns", "target_col_index"}, true, false},
    {"look_ahead_fcolumns", {"look_ahead_columns", "look_ahead_fcol_index"}, true, true},
};

bool is_look_ahead(const Shared& s) { return std::string(s.own) == "look_ahead_fcolumns"; }

// The window step: the object of the first of two or more pairs, when it has parameters.
py::object window_step(py::handle self) {
    py::object steps = self.attr("steps");
    if (!vb::hasattr(steps, "__len__") || py::len(steps) < 2) return py::none();
    py::object step = steps[py::int_(0)][py::int_(1)];
    if (!vb::hasattr(step, "get_params")) return py::none();
    return step;
}

py::object plain_list(py::handle v) {
    py::object value = py::reinterpret_borrow<py::object>(v);
    if (value.is_none() || py::isinstance<py::str>(value) || !vb::hasattr(value, "__iter__")) return value;
    return py::list(value);
}

// Whether the forecaster's value and the step's mean the same windows.
bool agree(const Shared& s, py::handle own, py::handle step_value) {
    try {
        py::object a = plain_list(own), b = plain_list(step_value);
        if (is_look_ahead(s)) {
            if (a.is_none()) a = py::list();
            if (b.is_none()) b = py::list();
        }
        if (s.as_set && !a.is_none() && !b.is_none()) return vb::eq(py::set(a), py::set(b));
        return vb::eq(a, b);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return false;  // values that do not compare (unhashable, arrays of other shapes) differ
    }
}

// Whether the step leaves the setting to the forecaster: no columns given, or a window
// length still at its class's default.
bool unset(const Shared& s, py::handle step, const char* name, py::handle value) {
    if (s.columns)
        return value.is_none() || (is_look_ahead(s) && vb::hasattr(value, "__len__") && py::len(value) == 0);
    py::object params = vb::import_attr("inspect", "signature")(py::type::of(step)).attr("parameters");
    if (!vb::contains(params, py::str(name))) return false;
    py::object fallback = params[py::str(name)].attr("default");
    if (fallback.is(vb::import_attr("inspect", "Parameter").attr("empty"))) return false;
    return agree(s, fallback, value);
}

// The step's name in use for `s` (empty when it declares none) and its value there.
std::string name_in_use(const Shared& s, py::handle declared, py::handle params, py::object& value) {
    std::string last;
    value = py::none();
    for (const char* name : s.step_names) {
        if (!vb::contains(declared, py::str(name))) continue;
        last = name;
        py::object v = params[py::str(name)];
        if (!v.is_none()) {
            value = v;
            return name;
        }
    }
    return last;
}

std::string class_of(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")).cast<std::string>(); }

// Gives the window step the forecaster's settings that it leaves unset, before it is
// fitted, and refuses a step that holds another value of its own: its windows would not be
// the ones the forecaster predicts from (a longer lookback leaves a forecast no window, a
// shorter one or other columns fit another model than get_params reports).
void settle_window_step(py::handle self) {
    py::object step = window_step(self);
    if (step.is_none()) return;
    py::dict params = step.attr("get_params")(py::arg("deep") = false);
    py::object declared = params.attr("keys")();
    const bool windows = vb::contains(declared, py::str("lookback_win"));
    bool has_columns = false;
    for (const char* name : {"feature_columns", "feature_col_index", "target_columns", "target_col_index"})
        has_columns = has_columns || vb::contains(declared, py::str(name));
    if (!windows && !has_columns) return;  // a step of the user's own that cuts no windows
    const std::string step_name = vb::str_of(self.attr("steps")[py::int_(0)][py::int_(0)]).cast<std::string>();
    const std::string who = "its window step '" + step_name + "' (" + class_of(step) + ")";
    py::dict given;
    for (const Shared& s : kShared) {
        py::object own = self.attr(s.own);
        if (s.columns && own.is_none()) {
            if (!is_look_ahead(s)) continue;  // no columns of the forecaster's to give
            own = py::list();
        }
        py::object value;
        const std::string name = name_in_use(s, declared, params, value);
        if (name.empty()) {
            if (is_look_ahead(s) && has_columns && py::len(own) > 0)
                vb::raise(vb::exc_ValueError(),
                          std::string("look_ahead_fcolumns is ") + py::repr(own).cast<std::string>() + ", but " + who +
                              " takes no look-ahead columns: it would read them as past values only; use a window "
                              "step that takes them (Flatten, DifferenceFlattenX, LocalizedFlattenX)");
            continue;
        }
        if (agree(s, own, value)) continue;
        if (unset(s, step, name.c_str(), value)) {
            given[py::str(name)] = own;
            continue;
        }
        vb::raise(vb::exc_ValueError(),
                  std::string(s.own) + ": this " + class_of(self) + " has " + py::repr(own).cast<std::string>() +
                      " but " + who + " has " + name + "=" + py::repr(value).cast<std::string>() +
                      "; give both the same value (a window step that leaves it unset takes the forecaster's), or "
                      "change it through the forecaster's set_params, which gives it to both");
    }
    if (py::len(given) > 0) step.attr("set_params")(**given);
}

// set_params of a shared setting other than the lookback (which goes to the first step by
// its own rule): the window step takes the new value too, under its name in use.
void give_window_step(py::handle self, const Shared& s, py::handle value) {
    py::object step = window_step(self);
    if (step.is_none()) return;
    py::dict params = step.attr("get_params")(py::arg("deep") = false);
    py::object current;
    const std::string name = name_in_use(s, params.attr("keys")(), params, current);
    if (name.empty()) return;
    py::dict kw;
    kw[py::str(name)] = value;
    step.attr("set_params")(**kw);
}

// A recursive multi-step forecaster whose window step reads a column that the forecast
// cannot feed is refused before anything is fitted (a preset's search would otherwise run
// to its end first).  Settings the forecast refuses in its own words are left to it.
void refuse_unfed_at_fit(py::handle self, py::handle width) {
    if (!vb::eq(self.attr("multistep_prediction_strategy"), py::str("recursive"))) return;
    if (!vb::eq(self.attr("pred_win"), py::int_(1))) return;
    py::object w = self.attr("multistep_prediction_win");
    if (!vb::is_integer(w)) return;
    const long long steps = vb::to_index(w);
    if (steps > 1) refuse_unfed_columns(self, steps, width);
}

// A column the forecaster reads that holds dates is refused by name: its regressor would
// fail on them in words that name no column.  (Dates in a column it does not read, such as
// the time column, are the rows' stamps: stamps_as_numbers; a missing one is refused here,
// as predict would refuse the rows holding it.)
void refuse_modelled_dates(py::handle self, py::handle X) {
    std::vector<long long> read;
    if (!columns_read_of(self, X, read)) return;
    py::list positions;
    for (long long c : read) positions.append(c);
    std::string who = vb::class_name(self);
    if (self.attr("feature_columns").is_none() && window_feature_columns(self, py::none()).is_none())
        who += " (feature_columns=None: the window step reads every column of X)";
    const long long dated = vb::first_dated_column(X, positions);
    if (dated >= 0) vb::refuse_dated_column(X, dated, who, "");
    const long long spans = vb::first_time_span_column(X, positions);
    if (spans >= 0) vb::refuse_time_span_column(X, spans, who);
    vb::refuse_missing_stamps(X, read, vb::class_name(self), vb::RowNames(X));
}

// The number of columns of the rows fit was given (a list of rows too), None where they
// are not a table.
py::object width_of(py::handle X) {
    py::object shape;
    if (vb::hasattr(X, "shape")) {
        shape = X.attr("shape");
    } else {
        try {
            shape = np().attr("shape")(X);
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
            return py::none();  // rows numpy cannot lay out: the fit refuses them in its own words
        }
    }
    if (py::len(shape) != 2) return py::none();
    return shape[py::int_(1)];
}

py::object fit(py::object self, py::object X, py::object y) {
    vb::refuse_column_names_of(self, {"feature_columns", "target_columns", "look_ahead_fcolumns"}, X);
    vb::refuse_positions_past_of(self, {"feature_columns", "target_columns", "look_ahead_fcolumns"}, X);
    vb::record_feature_names(self, X);
    const py::object given = X;
    refuse_modelled_dates(self, X);
    X = positional(stamps_as_numbers(self, X));
    // A regressor that takes none fails in its own words, which name no column (a search
    // leaves each such pipeline out with them).
    vb::warn_non_finite(self, given, X, {"target_columns", "feature_columns"},
                        "a regressor that takes no NaN or infinite value fails on the training windows (a search "
                        "leaves such pipelines out); fill or leave out those values first");
    py::object pred_win = self.attr("pred_win");
    if (!vb::gt(pred_win, 0))
        vb::raise(vb::exc_ValueError(),
                  "pred_win must be at least 1 (the number of steps each window forecasts), got " +
                      vb::str_of(pred_win).cast<std::string>());
    refuse_values_outside_scheme(self, given, X);
    settle_window_step(self);
    refuse_unfed_at_fit(self, width_of(X));
    if (vb::truth(self.attr("store_lookback_history"))) self.attr("_store_lookback_history_X")(X);
    X = self.attr("_input_data_transformation")(X);
    self.attr("_init_transformer_and_estimator")();
    X.attr("shape");
    py::object pair = self.attr("_data_fit_transform")(X, y);
    py::object Xt = pair[py::int_(0)], yt = pair[py::int_(1)];
    if (vb::truth(self.attr("multivariate_column_encoding"))) Xt = self.attr("_multi_variate_col_encoder")(Xt);
    Xt.attr("shape");
    vb::refuse_empty_windows(Xt, py::len(X), self.attr("lookback_win"), pred_win);
    if (self.attr("cv").is_none()) {
        py::object split =
            vb::import_from("velmora.zarn.joint_optimizers.cv.time_series_splits", "TimeSeriesTrainTestSplit");
        const double size = static_cast<double>(py::len(Xt)) * 0.3;
        self.attr("cv") = split(py::arg("n_test_size") = py::int_(static_cast<long long>(size)));
    }
    self.attr("estimator").attr("fit")(Xt, yt);
    self.attr("is_automate_run") = py::bool_(true);
    return self;
}

py::object get_params(py::object self, py::object deep) {
    py::dict params = vb::import_attr("sklearn.base", "BaseEstimator").attr("get_params")(self, py::arg("deep") = deep);
    // Until a fit (or the "estimator" keyword) sets the final estimator it is reported as
    // None, so that an unfitted forecaster can be printed and cloned.
    params["estimator"] = vb::getattr(self, "estimator", py::none());
    return std::move(params);
}

py::object set_params(py::object self, py::object, py::object params_obj) {
    py::dict params = py::reinterpret_borrow<py::dict>(params_obj);
    // column positions given as a one-shot iterator: read once, as the constructor reads them
    for (const char* role : {"feature_columns", "target_columns", "look_ahead_fcolumns"})
        if (params.contains(role)) params[role] = vb::positions_read_once(params[role]);
    py::dict temp = mod("copy").attr("deepcopy")(params);
    py::object steps = self.attr("steps");
    for (py::handle pair : steps) {
        py::str prefix = py::str(pair[py::int_(0)]) + py::str("__");
        py::dict est_params;
        for (auto item : params) {
            py::object key = py::reinterpret_borrow<py::object>(item.first);
            if (!vb::truth(key.attr("startswith")(prefix))) continue;
            py::list pieces = key.attr("split")(prefix);
            est_params[pieces[1]] = temp.attr("pop")(key);
        }
        pair[py::int_(1)].attr("set_params")(**est_params);
    }
    for (auto item : params) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        if (vb::truth(key.attr("startswith")("lookback_win")))
            steps[py::int_(0)][py::int_(1)].attr("set_params")(py::arg("lookback_win") = item.second);
    }
    // The other settings the window step shares with the forecaster go to it as well, so
    // that the two keep cutting the same windows (a preset's step was built from them).
    for (const Shared& s : kShared) {
        if (std::string(s.own) == "lookback_win" || !params.contains(s.own)) continue;
        give_window_step(self, s, params[py::str(s.own)]);
    }
    for (auto item : temp) py::setattr(self, item.first, item.second);
    return self;
}

py::object to_text(py::object self) {
    std::string text = py::str(py::type::of(self).attr("__name__")).cast<std::string>() + "(";
    py::dict params = self.attr("get_params")();
    for (auto item : params) {
        const std::string key = py::str(item.first).cast<std::string>();
        if (key == "estimator") continue;
        text += key + "=" + py::str(item.second).cast<std::string>() + ",\n\t\t\t\t";
    }
    const std::size_t end = text.find_last_not_of(",\n\t");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return py::str(text + ")");
}

py::object score(py::object self, py::object X, py::object y, py::object sample_weight) {
    vb::require_fitted(self);
    vb::check_feature_names(self, X);
    const py::object given = X;
    X = positional(stamps_as_numbers(self, X));
    refuse_values_outside_scheme(self, given, X);
    py::object X1 = self.attr("_input_data_transformation")(X);
    py::object pair = self.attr("_data_transform")(X1, py::arg("y") = y);
    py::object Xt = pair[py::int_(0)], yt = pair[py::int_(1)];
    if (vb::truth(self.attr("multivariate_column_encoding"))) Xt = self.attr("_multi_variate_col_encoder")(Xt);
    // The scorer predicts with the final regressor on Xt, so its predictions are on the
    // regressor's scale; the target rows stay on that same scale.
    py::object scoring = self.attr("scoring");
    if (sample_weight.is_none()) return scoring(self.attr("estimator"), Xt, yt);
    return scoring(self.attr("estimator"), Xt, yt, py::arg("sample_weight") = sample_weight);
}

}  // namespace

py::object window_feature_columns(py::handle self, py::handle width, std::string* source) {
    py::object columns = py::none();
    std::string from;
    py::object step = window_step(self);
    if (!step.is_none()) {
        py::dict params = step.attr("get_params")(py::arg("deep") = false);
        py::object value;
        const std::string name = name_in_use(kShared[2], params.attr("keys")(), params, value);
        columns = value;
        // the forecaster's own columns, where it has them, are the step's too (settled at fit)
        if (!columns.is_none() && self.attr("feature_columns").is_none())
            from = " (feature_columns=None: the window step '" +
                   vb::str_of(self.attr("steps")[py::int_(0)][py::int_(0)]).cast<std::string>() +
                   "' reads its own " + name + ")";
    }
    if (columns.is_none()) columns = self.attr("feature_columns");
    if (!columns.is_none()) {
        if (source) *source = from;
        return np().attr("atleast_1d")(np().attr("asarray")(columns)).attr("tolist")();
    }
    if (width.is_none()) return py::none();
    if (source) *source = " (feature_columns=None: the window step reads every column of X)";
    return py::list(vb::import_attr("builtins", "range")(width));
}

void add_fit_methods(vb::ClassBuilder& b) {
    b.init({vb::arg("steps"), vb::arg("feature_columns"), vb::arg("target_columns"),
            vb::arg("look_ahead_fcolumns", py::none()), vb::arg("lookback_win", 5), vb::arg("pred_win", 1),
            vb::arg("time_column", -1), vb::arg("init_time_optimization", false),
            vb::arg("data_transformation_scheme", py::none()), vb::arg("multistep_prediction_strategy", py::none()),
            vb::arg("multistep_prediction_win", 1), vb::arg("multivariate_column_encoding", false),
            vb::arg("store_lookback_history", false), vb::starstar("kwarg")},
           &init)
        .method("_get_named_steps", {vb::arg("steps")}, &get_named_steps, "A dict from step names to step objects.")
        .method("set_scoring", {vb::arg("scoring")}, &set_scoring, "Set the scorer of score; returns the estimator.")
        .method("_multi_variate_col_encoder", {vb::arg("Xt")}, &multi_variate_col_encoder,
                "Xt with one indicator column per target appended (blocks of T rows per window).")
        .method("_adjust_indices", {vb::arg("target_columns", py::none()), vb::arg("feature_columns", py::none())},
                &adjust_indices, "Take new target and feature columns and pass them to the transformer steps.")
        .method("set_cross_validation", {vb::arg("cv")}, &set_cross_validation,
                "Set the cross-validation setting; returns the estimator.")
        .method("_validate_steps", {vb::arg("steps")}, &validate_steps,
                "Check that steps hold a transformer step and end with an estimator.")
        .method("_data_fit_transform", {vb::arg("X"), vb::arg("y", py::none())}, &data_fit_transform,
                "Fit the transformer steps in order on X and y; returns (Xt, yt).")
        .method("_data_transform", {vb::arg("X"), vb::arg("y", py::none())}, &data_transform,
                "Apply the fitted transformer steps to X; returns (Xt, yt).")
        .method("_init_transformer_and_estimator", {}, &init_transformer_and_estimator,
                "Validate steps and take the transformer steps and the final estimator from them.")
        .method("_display_transformations", {vb::arg("X"), vb::arg("y", py::none())}, &display_transformations,
                "What the scheme and the transformer steps make of X: (Xt, yt).")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit,
                "Fit the transformer steps and the final regressor on the series X; returns the estimator.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // fit takes the transformer steps and the final regressor from steps, then fits it
                py::object est = vb::getattr(self, "estimator", py::none());
                return py::bool_(!vb::getattr(self, "transformer_steps", py::none()).is_none() && !est.is_none() &&
                                 vb::fitted_by_sklearn_rule(est));
            },
            "Whether fit has run: the transformer steps taken from steps and the final regressor fitted "
            "(scikit-learn's check_is_fitted asks; the fitted state has no attribute ending with an underscore).")
        .method("__str__", {}, &to_text)
        .method("score", {vb::arg("X"), vb::arg("y", py::none()), vb::arg("sample_weight", py::none())}, &score,
                "The scorer's value for the final regressor on the windows of X.")
        .method("get_params", {vb::arg("deep", true)}, &get_params,
                "The constructor parameters and, last, the final estimator (None before fitting).")
        .method("set_params", {vb::arg("attr", "steps"), vb::starstar("params")}, &set_params,
                "Route step__param keys to the steps and lookback_win to the first step (pred_win, "
                "feature_columns, target_columns and look_ahead_fcolumns too, where the window step declares "
                "them); set every other key as an attribute.  Returns the estimator.")
        .method("_transformer_helper", {vb::arg("y_pred")}, &transformer_helper,
                "Prediction rows in blocks of one row per target, as one row per block.")
        .method("_reset_fc_cols_and_lookback",
                {vb::arg("feature_columns"), vb::arg("target_columns"), vb::arg("lookback_win"), vb::arg("pred_win")},
                &reset_fc_cols_and_lookback,
                "(feature columns, lookback, look-ahead columns) of a per-column lookback list whose negative "
                "entries mark look-ahead columns.")
        .property("is_exogenous_pipeline_", [](py::object self) -> py::object { return py::bool_(is_exogenous(self)); })
        .property("is_future_exogenous_pipeline_", [](py::object self) -> py::object {
            return py::bool_(is_exogenous(self) && py::len(self.attr("look_ahead_fcolumns")) > 0);
        });
}

}  // namespace velmora::lagwise_models
