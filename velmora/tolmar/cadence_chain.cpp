// velmora.tolmar.cadence_chain: ForecastingPipeline, the engine forecaster CadenceModel
// behind an optional gap-filling step (GapBridger).  One keyword dictionary,
// tl_pipeline_args, builds both components anew at every fit; an inner scikit-learn
// Pipeline (tl_pipeline) fits them.  The class derives from Pipeline without running its
// constructor, so it reports its own parameters (get_params) for repr and clone.
//
// The constructor's prediction_horizon, log_transform and lookback_win are the
// forecaster's settings: kept as attributes and handed to the forecaster at every fit
// (an entry of tl_pipeline_args of the same name wins), so that the constructor,
// get_params, set_params and clone all say what the forecaster is built with.  Pipelines
// pickled before these attributes existed lack them: such a pipeline hands the forecaster
// none of the three (its own defaults apply, as when it was pickled) and get_params does
// not report them.
#include <string>

#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::cadence_chain {
namespace {

vb::ModuleRef this_module;

py::object logger() { return this_module.get("logger"); }
py::dict dict_of(py::handle self) { return py::reinterpret_borrow<py::dict>(self.attr("__dict__")); }

// The forecaster's settings that the pipeline's constructor names for itself.
constexpr const char* kForecasterSettings[] = {"prediction_horizon", "log_transform", "lookback_win"};

py::object init(py::object self, py::object ts_icol_loc, py::object fill_missing_vals, py::object interpolator_type,
                py::object optimize_interpolator, py::object prediction_horizon, py::object log_transform,
                py::object lookback_win, py::object debug, py::object kwargs) {
    py::dict d = dict_of(self);
    d["ts_ocol_loc"] = ts_icol_loc;
    d["ts_icol_loc"] = ts_icol_loc;
    d["fill_missing_vals"] = fill_missing_vals;
    d["tl_pipeline"] = py::none();
    d["optimize_interpolator"] = optimize_interpolator;
    py::dict args;
    for (auto item : py::reinterpret_borrow<py::dict>(kwargs)) args[item.first] = item.second;
    args["interpolator_type"] = interpolator_type;
    args["ts_icol_loc"] = ts_icol_loc;
    args["ts_ocol_loc"] = ts_icol_loc;
    args["debug"] = debug;
    d["tl_pipeline_args"] = args;
    d["interpolator_type"] = interpolator_type;
    d["_estimator"] = py::none();
    d["debug"] = debug;
    d["prediction_horizon"] = prediction_horizon;
    d["log_transform"] = log_transform;
    d["lookback_win"] = lookback_win;
    return py::none();
}

// The keywords of one component: the pipeline's time-stamp columns and debug flag (and,
// for the forecaster, its horizon, log transformation and lookback window), then every
// entry of tl_pipeline_args (which win: they are what set_params last gave).  The log
// transformation goes as the forecaster's log_transformed, so that an extra keyword
// log_transformed (or log_transform) among tl_pipeline_args still decides it.
py::dict component_kwargs(py::object self, bool interpolator) {
    py::dict kw;
    kw["ts_icol_loc"] = self.attr("ts_icol_loc");
    kw["debug"] = self.attr("debug");
    if (interpolator) {
        kw["ts_ocol_loc"] = self.attr("ts_ocol_loc");
    } else {
        py::dict d = dict_of(self);
        if (d.contains("prediction_horizon")) kw["prediction_horizon"] = d["prediction_horizon"];
        if (d.contains("log_transform")) kw["log_transformed"] = d["log_transform"];
        if (d.contains("lookback_win")) kw["lookback_win"] = d["lookback_win"];
    }
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("tl_pipeline_args"))) kw[item.first] = item.second;
    return kw;
}

// A step the pipeline builds names, in its refusals, the pipeline the caller holds (see
// vb::shown_name), not the step's own class.
py::object shown_as_pipeline(py::handle self, py::object step) {
    if (vb::hasattr(step, "__dict__")) step.attr("__dict__")["_shown_as"] = py::str(vb::shown_name(self));
    return step;
}

py::object fit(py::object self, py::object X, py::object y, py::object) {
    if (vb::truth(self.attr("debug"))) logger().attr("debug")(py::str("x==") + py::str(X));
    py::list steps;
    if (vb::truth(self.attr("fill_missing_vals"))) {
        py::object interpolator = shown_as_pipeline(self, this_module.get("GapBridger")(**component_kwargs(self, true)));
        self.attr("_interpolator") = interpolator;
        py::object estimator = shown_as_pipeline(self, this_module.get("CadenceModel")(**component_kwargs(self, false)));
        self.attr("_estimator") = estimator;
        steps.append(py::make_tuple("interpolator", interpolator));
        steps.append(py::make_tuple("forecaster", estimator));
    } else {
        py::object estimator = shown_as_pipeline(self, this_module.get("CadenceModel")(**component_kwargs(self, false)));
        self.attr("_estimator") = estimator;
        steps.append(py::make_tuple("forecaster", estimator));
    }
    self.attr("steps") = steps;
    py::object pipeline = this_module.get("Pipeline")(py::arg("steps") = steps);
    self.attr("tl_pipeline") = pipeline;
    try {
        pipeline.attr("fit")(X, y);
    } catch (py::error_already_set& e) {
        // The failure is reported, not swallowed: a pipeline that did not fit must not
        // look fitted to its caller.
        if (e.matches(PyExc_Exception)) logger().attr("warning")("Model not Fitted!!,skipping");
        throw;
    }
    return self;
}

py::object estimator_of(py::object self) {
    py::object est = vb::getattr(self, "_estimator", py::none());
    if (est.is_none())
        vb::raise_with(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                       py::str("This ForecastingPipeline instance is not fitted yet. Call 'fit' before using it."));
    return est;
}

// The future rows given to predict, a frame's columns read here by the names of the
// forecaster's exogenous columns in the frame the pipeline was fitted on (the forecaster,
// called by the library, would warn nothing of a frame it cannot read by name).
py::object future_rows_of(py::object self, py::object est, py::dict given) {
    vb::FutureRowsWanted want;
    py::object exog = vb::getattr(est, "exog_column_indices", py::none());
    long long width = 0;
    if (exog.is_none() || !vb::try_index(vb::getattr(est, "n_features_", py::int_(0)), width) || width <= 0)
        return given["supporting_features"];
    want.width = width;
    want.kind = "exogenous column";
    want.owner = self;
    want.names = vb::fitted_names_at(self, exog);
    py::object read = vb::by_name(given["supporting_features"], want);
    // A forecaster that kept the same names reads the frame by them itself, and names its
    // columns, not their places in the fitted order, in what it refuses.
    py::object own = vb::fitted_names_at(est, exog);
    if (!want.names.is_none() && !own.is_none() && vb::eq(own, want.names)) return given["supporting_features"];
    return read;
}

// The constructor's parameters, in its order, as the components receive them: an entry of
// tl_pipeline_args (set_params) wins over the attribute of the same name.  Then the further
// entries of tl_pipeline_args.
py::object get_params(py::object self, py::object) {
    py::dict args = py::reinterpret_borrow<py::dict>(self.attr("tl_pipeline_args"));
    py::dict d = dict_of(self);
    py::dict out;
    for (const char* key : {"ts_icol_loc", "fill_missing_vals", "interpolator_type", "optimize_interpolator",
                            "prediction_horizon", "log_transform", "lookback_win", "debug"}) {
        const bool shared = std::string(key) != "fill_missing_vals" && std::string(key) != "optimize_interpolator";
        if (shared && args.contains(key))
            out[key] = args[key];
        else if (d.contains(key))  // an old pickle may lack the forecaster's settings
            out[key] = d[key];
    }
    for (auto item : args) {
        if (out.contains(item.first) || vb::is_text(item.first, "ts_ocol_loc")) continue;
        out[item.first] = item.second;
    }
    return out;
}

// Each named setting changes and the others stay, so that a search (clone, then
// set_params with one candidate) fits every candidate with the rest of the settings.
// fill_missing_vals and optimize_interpolator shape the pipeline itself; every other key
// is a keyword of the components in tl_pipeline_args, and those the pipeline also keeps
// as attributes (time-stamp columns, interpolation kind, debug) follow it.  As in the
// constructor, a new ts_icol_loc is also the gap-filling step's ts_ocol_loc unless that
// is given too.
py::object set_params(py::object self, py::object params) {
    py::dict given = py::reinterpret_borrow<py::dict>(params);
    py::dict args = self.attr("tl_pipeline_args").attr("copy")();
    for (auto item : given) {
        if (vb::is_text(item.first, "fill_missing_vals") || vb::is_text(item.first, "optimize_interpolator")) {
            self.attr(item.first) = item.second;
            continue;
        }
        args[item.first] = item.second;
        for (const char* key : {"ts_icol_loc", "ts_ocol_loc", "interpolator_type", "debug"})
            if (vb::is_text(item.first, key)) self.attr(key) = item.second;
        for (const char* key : kForecasterSettings)
            if (vb::is_text(item.first, key)) self.attr(key) = item.second;
    }
    if (given.contains("ts_icol_loc") && !given.contains("ts_ocol_loc")) {
        args["ts_ocol_loc"] = given["ts_icol_loc"];
        self.attr("ts_ocol_loc") = given["ts_icol_loc"];
    }
    self.attr("tl_pipeline_args") = args;
    return self;
}

// clone: the constructor runs on get_params, then the attributes and every entry of
// tl_pipeline_args are copied over, so the clone fits exactly what this one would.
py::object sklearn_clone(py::object self) {
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::dict params;
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("get_params")(py::arg("deep") = false)))
        params[item.first] = clone(item.second, py::arg("safe") = false);
    py::object out = py::type::of(self)(**params);
    for (const char* key :
         {"ts_ocol_loc", "ts_icol_loc", "fill_missing_vals", "optimize_interpolator", "interpolator_type", "debug"})
        out.attr(key) = clone(self.attr(key), py::arg("safe") = false);
    py::dict d = dict_of(self), copied = dict_of(out);
    for (const char* key : kForecasterSettings) {
        if (d.contains(key))
            copied[key] = clone(d[key], py::arg("safe") = false);
        else if (copied.contains(key))  // an old pickle: its clone hands the forecaster none of them either
            PyDict_DelItemString(copied.ptr(), key);
    }
    out.attr("tl_pipeline_args") = clone(self.attr("tl_pipeline_args"), py::arg("safe") = false);
    return out;
}

}  // namespace
}  // namespace velmora::cadence_chain

PYBIND11_MODULE(cadence_chain, m) {
    using namespace velmora::cadence_chain;
    this_module.set(m);
    m.attr("Pipeline") = vb::import_attr("sklearn.pipeline", "Pipeline");
    m.attr("CadenceModel") = vb::import_from("velmora.tolmar.cadence_models", "CadenceModel");
    m.attr("GapBridger") = vb::import_from("velmora.tolmar.gap_bridger", "GapBridger");
    py::object root = vb::import("logging").attr("getLogger")();
    root.attr("setLevel")("WARNING");
    m.attr("logger") = root;

    vb::ClassBuilder(m, "ForecastingPipeline", {m.attr("Pipeline")})
        .doc(
            "The engine forecaster CadenceModel, optionally behind the gap-filling GapBridger.\n\n"
            "ts_icol_loc: -1 or [time-stamp column]; fill_missing_vals: put GapBridger first;\n"
            "interpolator_type; optimize_interpolator: add the interpolator's distributions to\n"
            "get_param_dist; prediction_horizon, log_transform (the forecaster's log_transformed) and\n"
            "lookback_win: the forecaster's settings; debug.  Further keywords go to both components\n"
            "(tl_pipeline_args) and win over the settings of the same name.")
        .init(
            {vb::arg("ts_icol_loc", -1), vb::arg("fill_missing_vals", false), vb::arg("interpolator_type", "linear"),
             vb::arg("optimize_interpolator", false), vb::arg("prediction_horizon", 1), vb::arg("log_transform", true),
             vb::arg("lookback_win", 1), vb::arg("debug", false), vb::starstar("kwargs")},
            &init)
        .method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::starstar("fit_params")}, &fit,
                "Builds the components from tl_pipeline_args and fits them.")
        .method(
            "predict", {vb::arg("X"), vb::starstar("predict_params")},
            [](py::object self, py::object X, py::object params) -> py::object {
                // Future exogenous rows reach the forecaster, which checks them; the other
                // keywords are not used (forecast mode over the forecaster's horizon).
                py::dict given = py::reinterpret_borrow<py::dict>(params);
                py::object est = estimator_of(self);
                vb::check_feature_names(self, X);  // here, where the caller's call is
                if (given.contains("supporting_features") && !given["supporting_features"].is_none())
                    return est.attr("predict")(X, py::arg("supporting_features") = future_rows_of(self, est, given));
                return est.attr("predict")(X);
            },
            "The forecaster's forecast-mode prediction after the rows X, with the future exogenous rows\n"
            "supporting_features when given.")
        .method(
            "score", {vb::arg("X"), vb::arg("y", py::none()), vb::arg("sample_weight", py::none())},
            [](py::object self, py::object X, py::object y, py::object w) -> py::object {
                py::object est = estimator_of(self);
                vb::check_feature_names(self, X);
                return est.attr("score")(X, y, w);
            },
            "The forecaster's score (without y, the true values are the target columns of X).")
        .method("set_params", {vb::starstar("params")}, &set_params,
                "Updates the named settings and keeps the others (no routing by step name): keywords of\n"
                "the components change their entries of tl_pipeline_args; fill_missing_vals and\n"
                "optimize_interpolator change the pipeline itself.")
        .method("get_params", {vb::arg("deep", true)}, &get_params,
                "The constructor's parameters as the components receive them (an entry of tl_pipeline_args\n"
                "wins) and the further keywords of tl_pipeline_args.")
        .method(
            "__sklearn_tags__", {},
            [](py::object self) -> py::object {
                return vb::import_attr("sklearn.base", "BaseEstimator").attr("__sklearn_tags__")(self);
            },
            "An estimator's tags; they do not depend on whether the pipeline was fitted.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                py::object est = vb::getattr(self, "_estimator", py::none());
                return py::bool_(!est.is_none() && vb::truth(vb::getattr(est, "is_fitted_", py::bool_(false))));
            },
            "Whether the forecaster of the last fit was fitted.")
        .method("__sklearn_clone__", {}, &sklearn_clone,
                "A new unfitted pipeline that builds the same components (tl_pipeline_args copied).")
        .method(
            "get_model_params", {}, [](py::object self) -> py::object { return self.attr("tl_pipeline_args"); },
            "tl_pipeline_args itself.")
        .method(
            "get_param_dist", {vb::arg("size", py::none())},
            [](py::object self, py::object) -> py::object {
                py::object all = this_module.get("CadenceModel").attr("get_param_dist")();
                if (vb::truth(self.attr("optimize_interpolator")))
                    all.attr("update")(this_module.get("GapBridger").attr("get_param_dist")());
                return all;
            },
            "Parameter distributions of the forecaster (and of the interpolator when optimised).")
        .finish();
}
