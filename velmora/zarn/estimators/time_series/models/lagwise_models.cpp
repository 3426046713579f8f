// velmora.zarn.estimators.time_series.models.lagwise_models: the windowed regression
// forecaster ZARNTimeSeriesEstimator and its automatic-ensemble presets.
//
// The forecaster is a pipeline whose steps transform X and y together (window
// transformers that cut a multivariate series into regression rows) and whose last step
// is the regressor.  Around it: column roles by index, a lookback and a prediction
// window, a transformation scheme of the input inverted on the predictions, stored
// lookback history, future-known exogenous columns, and multi-step prediction by a
// multi-output regressor or recursively.  The parts: lagwise_models_parts/fit.cpp
// (construction, parameters, fit), schemes.cpp (transformation schemes, regrouping),
// predict.cpp (prediction, bounds, history), presets.cpp.
#include "lagwise_models_parts/common.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(lagwise_models, m) {
    using namespace velmora::lagwise_models;
    this_module.set(m);

    // Module globals, looked up by the methods when they run.
    m.attr("copy") = vb::import("copy");
    m.attr("List") = vb::import_attr("typing", "List");
    m.attr("Optional") = vb::import_attr("typing", "Optional");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("check_array") = vb::import_attr("sklearn.utils.validation", "check_array");
    m.attr("TargetTransformer") =
        vb::import_from("velmora.zarn.transformers.feature_engineering.base", "TargetTransformer");
    m.attr("EnsembleRegressor") =
        vb::import_from("velmora.zarn.estimators.regression.auto_ensemble_regressor", "EnsembleRegressor");
    const char* utils = "velmora.zarn.estimators.utils.time_series";
    m.attr("check_object_is_estimator") = vb::import_from(utils, "check_object_is_estimator");
    for (const char* name : {"Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX",
                             "LocalizedFlattenX", "NormalizedFlatten", "DifferenceNormalizedFlatten"})
        m.attr(name) = vb::import_from("velmora.zarn.transformers.preprocessing.ts_transformer", name);
    m.attr("get_scorer") = vb::import_attr("sklearn.metrics", "get_scorer");
    m.attr("Parallel") = vb::import_attr("joblib", "Parallel");
    m.attr("delayed") = vb::import_attr("joblib", "delayed");
    m.attr("cpu_count") = vb::import_attr("multiprocessing", "cpu_count");
    m.attr("prepare_regressor") = vb::import_from(utils, "prepare_regressor");
    m.attr("get_optimized_n_jobs") = vb::import_from(utils, "get_optimized_n_jobs");
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    m.attr("Score") = vb::import_from("velmora.utils.score", "Score");
    m.attr("get_max_lookback") = vb::import_from(utils, "get_max_lookback");

    vb::ClassBuilder builder(m, "ZARNTimeSeriesEstimator", {m.attr("BaseEstimator")});
    builder.doc(
        "A wrapper of scikit-learn's pipeline that accommodates transformers modifying both X and y.\n\n"
        "Parameters: steps (list of (name, object): transformer steps, then the final regressor),\n"
        "feature_columns, target_columns, look_ahead_fcolumns (future-known exogenous columns),\n"
        "lookback_win, pred_win, time_column, init_time_optimization, data_transformation_scheme\n"
        "(None, 'auto', 'log', 'mean_division', 'mean_substraction', 'mean_division_log',\n"
        "'mean_substraction_log', 'sqrt', 'reciprocal', 'anscombe', 'fisher'),\n"
        "multistep_prediction_strategy ('recursive' or 'multioutput'), multistep_prediction_win,\n"
        "multivariate_column_encoding, store_lookback_history.");
    add_fit_methods(builder);
    add_scheme_methods(builder);
    add_prediction_methods(builder);
    // Pickles written before look_ahead_fcolumns existed restore it as None.
    builder.setstate_defaults({{"look_ahead_fcolumns", py::none()}});
    py::object base = builder.finish();

    add_presets(m, base);
}
