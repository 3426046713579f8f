// velmora.utils.horizon_chain: HorizonChain, the forecasting pipeline of the forecasting
// road.  A scikit-learn Pipeline that knows its target and feature columns and the
// horizon it was trained for.  Feature columns that are not targets are exogenous; an
// exogenous chain keeps the last exogenous row of its training data (gaps filled from
// earlier rows) and, when asked for a forecast, builds the block of future exogenous rows
// from the rows the caller supplies, the latest rows of X and that saved row, every gap
// filled with the latest valid value above it.  A window longer than the trained horizon
// is reached pass after pass, each pass's predictions (and their exogenous rows)
// appended to the observations of the next.
#include <algorithm>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/datetimes.hpp"
#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::horizon_chain {
namespace {

vb::ModuleRef this_module;

py::object np() { return vb::import("numpy"); }
py::object logger() { return this_module.get("logger"); }
py::object base_class() { return this_module.get("Pipeline"); }
py::object all_rows() { return vb::steal_result(PySlice_New(nullptr, nullptr, nullptr)); }
py::object rows(py::handle a, py::handle start, py::handle stop) {
    return a[vb::steal_result(PySlice_New(start.ptr(), stop.ptr(), nullptr))];
}

// A chain that was never fitted holds no saved exogenous row to build future rows from.
[[noreturn]] void raise_no_saved_row() {
    vb::raise_with(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                   py::str("This HorizonChain instance is not fitted yet: it holds no saved exogenous row. "
                           "Call 'fit' with appropriate arguments before using this estimator."));
}

// The columns `indices` of all rows of X, as float64.
py::object exogenous_columns(py::handle X, py::handle indices) {
    py::object arr = np().attr("asarray")(X);
    return arr[py::make_tuple(all_rows(), indices)].attr("astype")(np().attr("float64"));
}

bool any_nan(py::handle a) { return vb::truth(np().attr("isnan")(a).attr("any")()); }

// ---------------------------------------------------------------- construction

py::object init(py::object self, py::object steps, py::object feature_columns, py::object target_columns,
                py::object prediction_horizon, py::object exogenous_state, py::object kwargs) {
    if (target_columns.is_none()) target_columns = py::list();
    if (feature_columns.is_none()) feature_columns = py::list();
    self.attr("target_columns") = target_columns;
    long long k = 0;
    if (!PyList_Check(feature_columns.ptr()) && vb::try_index(feature_columns, k) && k == -1)
        feature_columns = target_columns;  // -1: the same columns as the targets (the very list)
    self.attr("feature_columns") = feature_columns;
    self.attr("prediction_horizon") = prediction_horizon;
    self.attr("is_exogenous_pipeline_") = py::bool_(vb::ne(py::set(target_columns), py::set(feature_columns)));
    self.attr("future_exogenous_cache_") = py::none();
    self.attr("exogenous_state_") = exogenous_state;
    self.attr("default_exogenous_model_") = this_module.get("previous")(py::arg("default_value") = 0);
    self.attr("is_fitted_") = py::bool_(false);
    base_class().attr("__init__")(self, steps, **py::dict(py::reinterpret_borrow<py::dict>(kwargs)));
    return py::none();
}

py::object exogenous_indices(py::object self) {
    py::list out;
    py::object targets = self.attr("target_columns");
    for (py::handle f : self.attr("feature_columns"))
        if (!vb::contains(targets, f)) out.append(f);
    return out;
}

// ---------------------------------------------------------------- fitting and saved state

py::object save_exogenous_state(py::object self, py::object X) {
    py::object E = self.attr("_get_exogenous_indices")();
    if (X.is_none()) py::object none_rows = X[py::make_tuple(all_rows(), E)];  // the host's error for indexing None
    py::object W = exogenous_columns(X, E);
    if (any_nan(W[py::int_(-1)])) {
        W = self.attr("default_exogenous_model_").attr("transform")(W);
        if (any_nan(W[py::int_(-1)]))
            vb::raise(vb::exc_ValueError(), "Unable to properly save state for exogenous features");
    }
    self.attr("exogenous_state_") = np().attr("array")(W[py::int_(-1)]).attr("reshape")(-1);
    return py::none();
}

py::object fit(py::object self, py::object X, py::object y, py::object fit_params) {
    vb::refuse_column_names_of(self, {"target_columns", "feature_columns"}, X);
    vb::refuse_positions_past_of(self, {"target_columns", "feature_columns"}, X);
    if (vb::truth(self.attr("is_exogenous_pipeline_"))) self.attr("_save_exogenous_state")(X);
    py::object out =
        base_class().attr("fit")(self, X, py::arg("y") = y, **py::reinterpret_borrow<py::dict>(fit_params));
    self.attr("is_fitted_") = py::bool_(true);
    return out;
}

// Whether the chain may predict: its own fit ran, or the pipeline finds its last step
// fitted (a chain assembled from fitted steps).  The windowed forecasters keep no
// trailing-underscore attributes, so the pipeline's own test alone would call a fitted
// chain unfitted.
bool is_fitted(py::object self) {
    if (vb::truth(vb::getattr(self, "is_fitted_", py::bool_(false)))) return true;
    return vb::truth(base_class().attr("__sklearn_is_fitted__")(self));
}

py::object adjust_indices(py::object self, py::object target_columns, py::object feature_columns) {
    if (target_columns.is_none()) target_columns = py::list();
    if (feature_columns.is_none()) feature_columns = py::list();
    if (vb::truth(self.attr("is_exogenous_pipeline_")))
        vb::raise(vb::exc_RuntimeError(), "Should not call adjust_indices on an exogenous pipeline");
    self.attr("target_columns") = target_columns;
    self.attr("feature_columns") = feature_columns;
    for (py::handle step : self.attr("steps")) {
        py::object obj = step[py::int_(1)];
        // Only an AttributeError makes a step one without the method; any other failure of
        // the lookup (a property that raises) reaches the caller.
        if (!vb::hasattr(obj, "_adjust_indices")) continue;
        py::object method = obj.attr("_adjust_indices");
        if (PyCallable_Check(method.ptr()))
            method(py::arg("target_columns") = target_columns, py::arg("feature_columns") = feature_columns);
    }
    return py::none();
}

py::object set_state(py::object self, py::object state) {
    base_class().attr("__setstate__")(self, state);
    if (!vb::hasattr(self, "is_exogenous_pipeline_")) {
        logger().attr("info")("Inferring parameters");
        py::object score = this_module.get("Score");
        py::dict inferred;
        try {
            py::object targets = score.attr("get_target_columns")(self);
            py::dict attempt;
            attempt["is_exogenous_pipeline_"] = py::bool_(false);
            attempt["feature_columns"] = targets;
            attempt["target_columns"] = targets;
            attempt["prediction_horizon"] = score.attr("get_prediction_win")(self);
            inferred = attempt;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            logger().attr("warning")("Encounter an issue inferring parameters");
            inferred["is_exogenous_pipeline_"] = py::bool_(false);
            inferred["feature_columns"] = py::list();
            inferred["target_columns"] = py::list();
            inferred["prediction_horizon"] = score.attr("get_prediction_win")(self);
        }
        logger().attr("info")(this_module.get("pprint").attr("pformat")(inferred));
        for (auto item : inferred)
            if (!vb::hasattr(self, item.first)) self.attr("__setattr__")(item.first, item.second);
    }
    if (!vb::hasattr(self, "exogenous_state_")) self.attr("exogenous_state_") = py::none();
    // Chains pickled before the fitted flag existed predicted without it.
    if (!vb::hasattr(self, "is_fitted_")) self.attr("is_fitted_") = py::bool_(true);
    return py::none();
}

// ---------------------------------------------------------------- prediction

py::object future_exogenous(py::object self, py::object X, py::object supporting_features, py::object verbose,
                            py::object kwargs) {
    py::object E = self.attr("_get_exogenous_indices")();
    const py::ssize_t n_exog = static_cast<py::ssize_t>(py::len(E));
    py::dict kw = py::reinterpret_borrow<py::dict>(kwargs);
    py::object horizon = self.attr("prediction_horizon");
    py::object requested = kw.contains("ph_requested") ? py::object(kw["ph_requested"]) : horizon;
    py::object passes = this_module.get("ceil")(vb::steal_result(PyNumber_TrueDivide(requested.ptr(), horizon.ptr())));
    py::object R = vb::steal_result(PyNumber_Multiply(passes.ptr(), horizon.ptr()));
    // predict's passes may read further: a last step that forecasts more steps in a pass
    // than the trained horizon reads future rows for all of them.
    if (kw.contains("_rows_read") && vb::gt(kw["_rows_read"], R)) R = kw["_rows_read"];

    py::object supplied = supporting_features;
    if (!supplied.is_none()) {
        for (py::handle dim : np().attr("shape")(supplied))
            if (vb::eq(dim, py::int_(0))) supplied = py::none();
    }
    if (!supplied.is_none()) {
        // One row per step of the requested window and one column per exogenous column,
        // every value used finite: a gap would be filled from the row above, and the
        // rows of a short block made up, without a word.  Steps of the last pass beyond
        // the window, which the caller did not ask for, repeat the last row given.
        vb::FutureRowsWanted want;
        want.steps = vb::to_index(requested);
        want.width = static_cast<long long>(n_exog);
        want.read = vb::to_index(R);
        want.kind = "exogenous column";
        want.order = vb::str_of(E).cast<std::string>();
        want.owner = self;  // a frame's columns by the names of the fit frame
        want.names = vb::fitted_names_at(self, E);
        supplied = vb::future_rows(supplied, want);
        if (vb::gt(py::int_(py::len(supplied)), R)) {
            logger().attr("warning")(py::str("Using the first ") + vb::str_of(R) +
                                     py::str(" rows of provided future exogenous."));
            supplied = rows(supplied, py::none(), R);
        }
    }
    py::object block = np().attr("full")(py::make_tuple(R, n_exog), np().attr("nan"));
    if (!supplied.is_none())
        block[py::make_tuple(vb::steal_result(PySlice_New(nullptr, py::int_(py::len(supplied)).ptr(), nullptr)),
                             all_rows())] = supplied;

    py::object state = self.attr("exogenous_state_");
    if (state.is_none()) raise_no_saved_row();
    py::list parts;
    parts.append(np().attr("asarray")(state, py::arg("dtype") = np().attr("float64")).attr("reshape")(1, -1));
    if (!X.is_none()) parts.append(exogenous_columns(X, E));
    parts.append(block);
    py::object exog_input = np().attr("vstack")(parts);
    const bool talk = vb::truth(verbose);
    if (talk) logger().attr("info")(py::str("Future exogenous in: {} dtype: {}").format(block, block.attr("dtype")));
    py::object filled = n_exog == 0 ? exog_input : self.attr("default_exogenous_model_").attr("transform")(exog_input);
    py::object out = rows(filled, vb::steal_result(PyNumber_Negative(R.ptr())), py::none());
    self.attr("future_exogenous_cache_") = out;
    if (talk) logger().attr("info")(py::str("Future exogenous out: {} dtype: {}").format(out, out.attr("dtype")));
    return out;
}

py::object stack_below(py::object X, py::object more) {
    return X.is_none() ? more : np().attr("vstack")(py::make_tuple(X, more));
}

[[noreturn]] void refuse_empty_pass(py::handle self) {
    py::object last = self.attr("steps")[py::int_(-1)][py::int_(1)];
    vb::raise(vb::exc_ValueError(), "the last step (" + vb::class_name(last) +
                                        ") forecast no rows: a longer window cannot be reached from its forecasts");
}

// Whether the last step reads future exogenous rows: the windowed forecasters and
// their ensemblers only with look-ahead columns (is_future_exogenous_pipeline_),
// CadenceModel only with exogenous columns; others are given them as before.  One that
// reads none refuses them, so the chain keeps them to itself.
bool takes_future_rows(py::handle self) {
    py::object last = self.attr("steps")[py::int_(-1)][py::int_(1)];
    for (const char* flag : {"is_future_exogenous_pipeline_", "is_exogenous_pipeline_"}) {
        py::object v = vb::getattr(last, flag, py::none());
        if (!v.is_none()) return vb::truth(v);
    }
    py::object columns = vb::getattr(last, "look_ahead_columns", py::none());  // the pipeline Forecaster
    if (vb::hasattr(last, "look_ahead_columns")) return !columns.is_none() && py::len(columns) > 0;
    return true;
}

// The rows a forecaster's predict returned (a one-dimensional result is one row per step).
long long rows_returned(py::handle predictions) {
    py::object shape = np().attr("shape")(predictions);
    return py::len(shape) == 0 ? 0 : vb::to_index(shape[py::int_(0)]);
}

// How many steps the last step forecasts in one pass, as far as its settings say
// (pred_win of the windowed forecasters, prediction_horizon of CadenceModel); 0 when
// they say nothing.
long long steps_per_pass(py::handle self) {
    py::object last = self.attr("steps")[py::int_(-1)][py::int_(1)];
    for (const char* name : {"pred_win", "prediction_horizon"}) {
        py::object v = vb::getattr(last, name, py::none());
        if (vb::is_integer(v) && vb::gt(v, 0)) return vb::to_index(v);
    }
    return 0;
}

// Rows [start, start + count) of the future block, the last row repeated past its end
// (as the steps of a last pass beyond the window are).
py::object block_rows(py::handle block, long long start, long long count) {
    const long long have = rows_returned(block);
    py::object out = rows(block, py::int_(std::min(start, have)), py::int_(std::min(start + count, have)));
    const long long missing = start + count - std::max(start, std::min(start + count, have));
    if (missing <= 0 || have == 0) return out;
    py::object last = rows(block, py::int_(have - 1), py::int_(have));
    return np().attr("vstack")(py::make_tuple(out, np().attr("repeat")(last, missing, py::arg("axis") = 0)));
}

// How the rows a pass forecast go on below the observations of the next: as wide as the
// rows the last step reads (X's columns, or those of the history it kept at fit), the
// forecasts in the target columns, the pass's future rows in the exogenous columns and
// 0.0 in any other column (a time column: its forecaster reads none there, and its own
// placeholder rows hold 0.0 too), so that each column is read where the step was fitted
// to read it.  Where no width is known, the forecasts followed by the future rows.
struct Layout {
    long long width = -1;  // -1: forecasts, then future rows
    py::object targets, exogenous;
};

// A role given as a list (or tuple) of column positions.
bool is_position_list(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

Layout layout_of(py::handle self, py::handle X, py::handle supporting) {
    Layout out;
    out.targets = this_module.get("Score").attr("get_target_columns")(self);
    out.exogenous = self.attr("_get_exogenous_indices")();
    py::object steps = self.attr("steps");
    py::object last = steps[py::int_(-1)][py::int_(1)];
    // The forecaster's forecast has its columns in the order of its own target columns and it
    // reads the future rows as its look-ahead columns, whatever steps stand before it (they
    // hand it X's columns where they were): so those lay the rows out where the chain's roles
    // are the same columns in another order, or none (a chain built with target_columns and
    // feature_columns None).
    {
        auto same_or_none = [](py::handle chain, py::handle own) {
            if (!is_position_list(chain) || !is_position_list(own)) return false;
            if (py::len(chain) == 0) return true;
            py::object sorted = vb::import_attr("builtins", "sorted");
            try {
                return vb::eq(sorted(chain), sorted(own));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_TypeError)) throw;
                return false;  // entries that do not order: no positions
            }
        };
        // a range of positions reads as its list
        auto listed = [](py::object v) -> py::object { return PyRange_Check(v.ptr()) ? py::list(v) : v; };
        py::object own = listed(vb::getattr(last, "target_columns", py::none()));
        if (same_or_none(out.targets, own)) out.targets = own;
        py::object look_ahead = listed(vb::getattr(last, "look_ahead_fcolumns", py::none()));
        if (same_or_none(out.exogenous, look_ahead)) out.exogenous = look_ahead;
    }
    // no target columns, or future rows of another width than the exogenous columns: the old order
    if (!is_position_list(out.targets) || py::len(out.targets) == 0 || !is_position_list(out.exogenous)) return out;
    if (!supporting.is_none() && vb::columns_of(supporting) != static_cast<long long>(py::len(out.exogenous)))
        return out;
    if (!X.is_none()) {
        out.width = vb::columns_of(X);
    } else {
        out.width = vb::columns_of(vb::getattr(last, "lookback_data_X", py::none()));
    }
    if (out.width < 0) return out;
    // positions the width does not hold (a layout of another kind): the old order
    for (py::handle c : out.targets) {
        long long k = 0;
        if (!vb::try_index(c, k) || k >= out.width || k < -out.width) out.width = -1;
    }
    for (py::handle c : out.exogenous) {
        long long k = 0;
        if (!vb::try_index(c, k) || k >= out.width || k < -out.width) out.width = -1;
    }
    return out;
}

py::object fed_back(const Layout& layout, py::handle predictions, py::handle future) {
    if (layout.width < 0)
        return future.is_none() ? py::reinterpret_borrow<py::object>(predictions)
                                : np().attr("hstack")(py::make_tuple(predictions, future));
    const long long n = rows_returned(predictions);
    py::object out = np().attr("zeros")(py::make_tuple(n, layout.width));
    py::object forecasts = np().attr("asarray")(predictions, py::arg("dtype") = np().attr("float64"));
    out[py::make_tuple(all_rows(), layout.targets)] = forecasts.attr("reshape")(n, -1);
    if (!future.is_none()) out[py::make_tuple(all_rows(), layout.exogenous)] = future;
    return out;
}

// The forecasts among rows laid out as fed_back lays them out (in the old order, the first
// columns: one per target, or as many as a pass forecast where no target is known).
py::object forecasts_in(const Layout& layout, py::handle rows_laid_out, py::handle predictions) {
    if (layout.width >= 0) return rows_laid_out[py::make_tuple(all_rows(), layout.targets)];
    py::ssize_t T = is_position_list(layout.targets) ? static_cast<py::ssize_t>(py::len(layout.targets)) : 0;
    if (T == 0) {
        py::object shape = np().attr("shape")(predictions);
        T = py::len(shape) > 1 ? vb::to_index(shape[py::int_(1)]) : 1;
    }
    return rows_laid_out[py::make_tuple(all_rows(), vb::steal_result(PySlice_New(nullptr, py::int_(T).ptr(), nullptr)))];
}

// The caller's X as the rows of a later pass go on below it: a table of numbers, the dates
// of a column no step reads (a time column) as numbers.
py::object observations(py::handle self, py::handle X) {
    if (X.is_none()) return py::none();
    std::vector<long long> read;
    for (const char* role : {"feature_columns", "target_columns"})
        for (py::handle c : self.attr(role)) {
            long long k = 0;
            if (vb::try_index(c, k)) read.push_back(k);
        }
    return np().attr("asarray")(vb::unread_dates_as_numbers(X, read));
}

// The forecast of `requested` steps: passes of the last step, each pass's forecast (with
// its future rows, when there are any) appended to the observations of the next, until
// the rows asked for are there.  A pass forecasts as many steps as the last step does
// (its pred_win), whatever the chain's trained horizon says, so the window is never cut
// short and the future rows joined to a pass's forecast are as many as its rows.
py::object predict_window(py::object self, py::object X, py::dict kw, py::object supporting, py::object initial_len,
                          long long trained, long long requested) {
    py::object base_predict = base_class().attr("predict");
    const Layout layout = layout_of(self, X, supporting);
    py::object end = vb::steal_result(PyNumber_Add(initial_len.ptr(), py::int_(requested).ptr()));
    if (supporting.is_none()) {
        py::object first = base_predict(self, X, **kw);
        long long have = rows_returned(first);
        if (have == requested && trained == requested) return first;
        if (have >= requested) return rows(first, py::none(), py::int_(requested));
        X = stack_below(observations(self, X), fed_back(layout, first, py::none()));
        while (have < requested) {
            py::object more = base_predict(self, X, **kw);
            const long long got = rows_returned(more);
            if (got < 1) break;
            X = stack_below(X, fed_back(layout, more, py::none()));
            have += got;
        }
        if (have < requested) refuse_empty_pass(self);
        return forecasts_in(layout, rows(X, initial_len, end), first);
    }
    if (kw.contains("supporting_features")) PyDict_DelItemString(kw.ptr(), "supporting_features");
    long long have = 0, per_pass = std::max(trained, steps_per_pass(self));
    bool single = true;
    const bool hand_on = takes_future_rows(self);
    py::object predictions = py::none();
    while (have < requested) {
        py::dict pass_kw = kw.attr("copy")();  // this pass's own keywords
        if (hand_on) pass_kw["supporting_features"] = block_rows(supporting, have, std::max(trained, per_pass));
        predictions = base_predict(self, X, **pass_kw);
        const long long got = rows_returned(predictions);
        if (got < 1) refuse_empty_pass(self);
        if (have == 0 && got >= requested) break;  // one pass is enough
        if (single) X = observations(self, X);
        single = false;
        X = stack_below(X, fed_back(layout, predictions, block_rows(supporting, have, got)));
        have += got;
        per_pass = got;
    }
    if (single) {
        if (trained == requested && rows_returned(predictions) == requested) return predictions;
        return rows(predictions, py::none(), py::int_(requested));
    }
    return forecasts_in(layout, rows(X, initial_len, end), predictions);
}

py::object predict(py::object self, py::object X, py::object predict_params) {
    py::dict kw = py::dict(py::reinterpret_borrow<py::dict>(predict_params));
    py::object ph_train = self.attr("prediction_horizon");
    py::object ph_requested =
        kw.contains("forecast_window") ? py::object(kw.attr("pop")("forecast_window")) : py::none();
    if (ph_requested.is_none()) ph_requested = ph_train;
    if ((!PyLong_Check(ph_requested.ptr()) && !vb::is_integer(ph_requested)) || vb::lt(ph_requested, 1))
        vb::raise_with(vb::exc_ValueError(), vb::get_message(this_module, "VELMORA0106E"));

    const bool exogenous = vb::truth(self.attr("is_exogenous_pipeline_"));
    // A chain that was never fitted has no fitted forecaster and, when exogenous, no
    // saved exogenous row to build future rows from: refused before any work.
    if (!is_fitted(self))
        vb::raise_with(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                       py::str("This HorizonChain instance is not fitted yet. Call 'fit' with appropriate arguments "
                               "before using this estimator."));
    if (exogenous && self.attr("exogenous_state_").is_none()) raise_no_saved_row();
    vb::check_feature_names(self, X);  // the names of the first step's fit (the pipeline's)
    if (X.is_none()) {
        // Without X the forecaster forecasts from the history it kept at fit, if it kept any.
        py::object last = self.attr("steps")[py::int_(-1)][py::int_(1)];
        py::object keeps = vb::getattr(last, "store_lookback_history", py::none());
        if (!keeps.is_none() && !vb::truth(keeps))
            vb::raise(vb::exc_ValueError(),
                      "X is None, but the last step (" + vb::class_name(last) +
                          ") keeps no lookback history to forecast from: pass the latest rows as X, or build that "
                          "step with store_lookback_history=True so that fit keeps them");
    } else {
        // The rows the last step kept at fit go on above X: X of another width is refused here,
        // naming both widths, before the chain reads columns of X by position.
        py::object last = self.attr("steps")[py::int_(-1)][py::int_(1)];
        if (vb::truth(vb::getattr(last, "store_lookback_history", py::bool_(false))))
            vb::refuse_other_width_than_kept(self, vb::getattr(last, "lookback_data_X", py::none()), X);
    }

    py::object supporting =
        kw.contains("supporting_features") ? py::object(kw.attr("pop")("supporting_features")) : py::object(py::none());
    py::object initial_len = X.is_none() ? py::int_(0) : py::int_(py::len(X));
    if (!supporting.is_none() && exogenous) {
        // A frame where the chain kept no names: scikit-learn's warning, given here, where
        // the caller's call is (the block's own read below is the library's).  With names,
        // the block's read matches the frame's columns by them, and names them, not their
        // places in the fitted order, in what it refuses.
        py::object E = self.attr("_get_exogenous_indices")();
        vb::FutureRowsWanted want;
        want.width = static_cast<long long>(py::len(E));
        want.kind = "exogenous column";
        want.owner = self;
        want.names = vb::fitted_names_at(self, E);
        if (want.names.is_none()) supporting = vb::by_name(supporting, want);
    }
    if (!supporting.is_none()) {
        if (exogenous) {
            py::object last = self.attr("steps")[py::int_(-1)][py::int_(-1)];
            if (vb::truth(last) && vb::contains(py::type::of(last).attr("__name__"), py::str("Ensembler")) &&
                !vb::truth(last.attr("is_future_exogenous_pipeline_")))
                logger().attr("warning")(vb::get_message(this_module, "VELMORA0010W"));
        } else {
            logger().attr("warning")(vb::get_message(this_module, "VELMORA0011W"));
        }
    }
    if (exogenous) {
        py::object verbose =
            kw.contains("verbose") ? py::object(kw.attr("pop")("verbose")) : py::object(py::bool_(false));
        py::dict block_kw;
        block_kw["verbose"] = verbose;
        block_kw["ph_requested"] = ph_requested;
        const long long per_pass = steps_per_pass(self);
        long long trained = 0;
        if (per_pass > 0 && vb::try_index(ph_train, trained) && per_pass > trained) {
            const long long requested = vb::to_index(ph_requested);
            block_kw["_rows_read"] = py::int_((requested + per_pass - 1) / per_pass * per_pass);
        }
        supporting = self.attr("_get_future_exogenous")(X, supporting, **block_kw);
        kw["supporting_features"] = supporting;
    }

    // Rows given to a chain without exogenous columns go nowhere when one pass may do
    // (the warning above said so).
    const long long requested = vb::to_index(ph_requested);
    long long trained = 0;
    if (!vb::try_index(ph_train, trained)) {
        double x = 1.0;
        trained = vb::try_real(ph_train, x) && x >= 1.0 ? static_cast<long long>(x) : 1;
    }
    if (!exogenous && requested <= trained) supporting = py::none();
    return predict_window(self, X, kw, supporting, initial_len, trained, requested);
}

}  // namespace
}  // namespace velmora::horizon_chain

PYBIND11_MODULE(horizon_chain, m) {
    using namespace velmora::horizon_chain;
    this_module.set(m);
    m.attr("np") = vb::import("numpy");
    m.attr("Pipeline") = vb::import_attr("sklearn.pipeline", "Pipeline");
    m.attr("check_array") = vb::import_attr("sklearn.utils", "check_array");
    m.attr("ceil") = vb::import_attr("math", "ceil");
    m.attr("logging") = vb::import("logging");
    m.attr("pprint") = vb::import("pprint");
    m.attr("TreskoImputer") = vb::import_from("velmora.transforms.imputers", "TreskoImputer");
    m.attr("previous") = vb::import_from("velmora.transforms.imputers", "previous");
    m.attr("Score") = vb::import_from("velmora.utils.score", "Score");
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    m.attr("OzmoHorizonChain") = vb::import_from("velmora.sklearn.ozmo_horizon_chain", "OzmoHorizonChain");
    m.attr("logger") = vb::import("logging").attr("getLogger")(m.attr("__name__"));

    vb::ClassBuilder(m, "HorizonChain", {m.attr("Pipeline")})
        .doc(
            "A forecasting pipeline that predicts without new observations, for windows shorter or longer\n"
            "than its trained horizon, and manages future exogenous values.\n\n"
            "steps: (name, estimator) pairs, the last a forecaster; feature_columns (-1: the targets) and\n"
            "target_columns: column indices of X; feature columns that are not targets are exogenous;\n"
            "prediction_horizon: the trained horizon; exogenous_state_: the saved exogenous row (fit sets it).\n"
            "predict(X=None, forecast_window=..., supporting_features=..., verbose=...): supporting_features\n"
            "are future exogenous rows, one per future step (at least forecast_window of them; steps of the\n"
            "last pass beyond the window repeat the last row), one column per exogenous column (a frame's\n"
            "columns by the names they had in the fit frame, in any order), every value finite: other blocks\n"
            "are refused.")
        .init({vb::arg("steps"), vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none()),
               vb::arg("prediction_horizon", 1), vb::arg("exogenous_state_", py::none()), vb::starstar("kwargs")},
              &init)
        .method("__setstate__", {vb::arg("state")}, &set_state,
                "Restores a pickled chain; a pickle of an older version gets its column roles, horizon and "
                "exogenous row inferred or set to None.")
        .method("_get_exogenous_indices", {}, &exogenous_indices,
                "The feature columns that are not targets, in order (a new list).")
        .method("_get_future_exogenous",
                {vb::arg("X"), vb::arg("supporting_features"), vb::arg("verbose", false), vb::starstar("kwargs")},
                &future_exogenous,
                "The block of future exogenous rows (the requested window, keyword ph_requested, rounded up to "
                "whole horizons), gaps filled from the rows above; also kept in future_exogenous_cache_.")
        .method("_save_exogenous_state", {vb::arg("X")}, &save_exogenous_state,
                "Keeps the last row of the exogenous columns of X, gaps filled from earlier rows.")
        .method("_adjust_indices", {vb::arg("target_columns", py::none()), vb::arg("feature_columns", py::none())},
                &adjust_indices,
                "Replaces the column roles of a non-exogenous chain and of the steps that adjust theirs.")
        .method("fit", {vb::arg("X", py::none()), vb::arg("y", py::none()), vb::starstar("fit_params")}, &fit,
                "Saves the exogenous row of an exogenous chain, then fits the steps; returns the chain.")
        .method(
            "__sklearn_is_fitted__", {}, [](py::object self) -> py::object { return py::bool_(is_fitted(self)); },
            "True once fit ran (or when the last step is fitted).")
        .method("predict", {vb::arg("X", py::none()), vb::starstar("predict_params")}, &predict,
                "Forecast of forecast_window steps (default: the trained horizon) after X (or after the "
                "training data when X is None, which needs a last step built with store_lookback_history=True; "
                "otherwise a ValueError says so).")
        // The base pipeline's predict_proba hands X to the last step as it is, without the
        // chain's passes and future rows, and gave an empty or misread array: refused.
        .method(
            "predict_proba", {vb::arg("X", py::none()), vb::starstar("params")},
            [](py::object, py::object, py::object) -> py::object {
                vb::raise(vb::exc_TypeError(),
                          "HorizonChain gives no prediction intervals: it forecasts in passes of its last step, "
                          "which predict_proba would not follow; DriftFanPredictor.predict_proba gives 95% "
                          "intervals of a forecast");
            },
            "Not available: a HorizonChain gives no prediction intervals (TypeError).")
        .finish();
}
