// The automatic-ensemble presets: a window transformer of the Flatten family and the
// "AutoEnsemble" regressor step of prepare_regressor, handed to the base forecaster.
#include "bind/column_args.hpp"
#include "bind/keywords.hpp"
#include "common.hpp"

namespace velmora::lagwise_models {

namespace {

enum class Preset { Flatten, Difference, Localized };

struct PresetArgs {
    py::object feature_columns, target_columns, lookback_win, pred_win, time_column, init_time_optimization,
        data_transformation_scheme, total_execution_time, execution_time_per_pipeline, dag_granularity,
        execution_platform, n_leaders_for_ensemble, n_estimators_for_pred_interval, max_samples_for_pred_interval,
        multistep_prediction_strategy, multistep_prediction_win, ensemble_type, multivariate_column_encoding,
        store_lookback_history, n_jobs, look_ahead_fcolumns, kwarg;
};

py::object twice(py::handle v) { return vb::steal_result(PyNumber_Multiply(v.ptr(), py::int_(2).ptr())); }

void build(py::object self, Preset kind, PresetArgs a) {
    vb::refuse_unknown_keywords(self, a.kwarg, {"estimator"});
    // positions given as a one-shot iterator: read once, for the window step and the forecaster alike
    a.feature_columns = vb::positions_read_once(a.feature_columns);
    a.target_columns = vb::positions_read_once(a.target_columns);
    a.look_ahead_fcolumns = vb::positions_read_once(a.look_ahead_fcolumns);
    py::object look_ahead = a.look_ahead_fcolumns.is_none() ? py::object(py::list()) : a.look_ahead_fcolumns;
    self.attr("dag_granularity") = a.dag_granularity;
    self.attr("execution_platform") = a.execution_platform;
    self.attr("execution_time_per_pipeline") = a.execution_time_per_pipeline;
    self.attr("total_execution_time") = a.total_execution_time;
    self.attr("n_leaders_for_ensemble") = a.n_leaders_for_ensemble;
    self.attr("n_estimators_for_pred_interval") = a.n_estimators_for_pred_interval;
    self.attr("max_samples_for_pred_interval") = a.max_samples_for_pred_interval;
    self.attr("ensemble_type") = a.ensemble_type;
    self.attr("store_lookback_history") = a.store_lookback_history;

    const py::ssize_t n_targets = py::len(a.target_columns);
    py::object outputs = kind == Preset::Flatten
                             ? vb::steal_result(PyNumber_Multiply(py::int_(n_targets).ptr(), a.pred_win.ptr()))
                             : a.pred_win;
    py::object n_jobs = mod("get_optimized_n_jobs")(py::arg("n_jobs") = a.n_jobs, py::arg("no_outputs") = outputs);
    self.attr("n_jobs") = n_jobs;

    // Very wide, very long forecasts get twice the time.  The caller's budgets stay in
    // the parameters (a copy rebuilt from get_params does not double them again); the
    // doubled ones go to the regressor.
    py::object total = a.total_execution_time, per_pipeline = a.execution_time_per_pipeline;
    if (kind == Preset::Flatten && n_targets > 19 && vb::ge(a.pred_win, py::int_(100))) {
        per_pipeline = twice(per_pipeline);
        total = twice(total);
    }

    py::object window;
    if (kind == Preset::Flatten) {
        window = py::make_tuple(
            "Flatten",
            mod("Flatten")(py::arg("feature_col_index") = a.feature_columns,
                           py::arg("target_col_index") = a.target_columns, py::arg("lookback_win") = a.lookback_win,
                           py::arg("pred_win") = a.pred_win, py::arg("look_ahead_fcol_index") = look_ahead));
    } else {
        const char* plain = kind == Preset::Difference ? "DifferenceFlatten" : "LocalizedFlatten";
        const char* with_x = kind == Preset::Difference ? "DifferenceFlattenX" : "LocalizedFlattenX";
        const bool exogenous = py::len(look_ahead) > 0 || py::len(a.feature_columns) != py::len(a.target_columns) ||
                               vb::ne(py::set(a.feature_columns), py::set(a.target_columns));
        py::object step =
            exogenous
                ? mod(with_x)(py::arg("feature_col_index") = a.feature_columns,
                              py::arg("target_col_index") = a.target_columns, py::arg("lookback_win") = a.lookback_win,
                              py::arg("pred_win") = a.pred_win, py::arg("look_ahead_fcol_index") = look_ahead)
                : mod(plain)(py::arg("feature_col_index") = a.feature_columns,
                             py::arg("target_col_index") = a.target_columns, py::arg("lookback_win") = a.lookback_win,
                             py::arg("pred_win") = a.pred_win);
        window = py::make_tuple(plain, step);
    }
    py::object regressor = mod("prepare_regressor")(
        py::arg("dag_granularity") = a.dag_granularity, py::arg("total_execution_time") = total,
        py::arg("execution_time_per_pipeline") = per_pipeline, py::arg("r_type") = "AutoEnsemble",
        py::arg("execution_platform") = a.execution_platform,
        py::arg("n_leaders_for_ensemble") = a.n_leaders_for_ensemble,
        py::arg("n_estimators_for_pred_interval") = a.n_estimators_for_pred_interval,
        py::arg("max_samples_for_pred_interval") = a.max_samples_for_pred_interval,
        py::arg("ensemble_type") = a.ensemble_type, py::arg("n_jobs") = n_jobs);
    py::list steps;
    steps.append(window);
    steps.append(regressor);

    py::dict kw;
    kw["steps"] = steps;
    kw["feature_columns"] = a.feature_columns;
    kw["target_columns"] = a.target_columns;
    kw["look_ahead_fcolumns"] = look_ahead;
    kw["lookback_win"] = a.lookback_win;
    kw["pred_win"] = a.pred_win;
    kw["time_column"] = a.time_column;
    kw["init_time_optimization"] = a.init_time_optimization;
    kw["data_transformation_scheme"] = a.data_transformation_scheme;
    kw["multistep_prediction_strategy"] = a.multistep_prediction_strategy;
    kw["multistep_prediction_win"] = a.multistep_prediction_win;
    if (kind != Preset::Flatten) kw["multivariate_column_encoding"] = a.multivariate_column_encoding;
    kw["store_lookback_history"] = a.store_lookback_history;
    for (auto item : py::reinterpret_borrow<py::dict>(a.kwarg)) kw[item.first] = item.second;
    mod("ZARNTimeSeriesEstimator").attr("__init__")(self, **kw);
}

vb::Params preset_params(bool with_encoding) {
    vb::Params p = {vb::arg("feature_columns"),
                    vb::arg("target_columns"),
                    vb::arg("lookback_win"),
                    vb::arg("pred_win"),
                    vb::arg("time_column", -1),
                    vb::arg("init_time_optimization", false),
                    vb::arg("data_transformation_scheme", py::none()),
                    vb::arg("total_execution_time", 2),
                    vb::arg("execution_time_per_pipeline", 1),
                    vb::arg("dag_granularity", "default"),
                    vb::arg("execution_platform", "spark_node_random_search"),
                    vb::arg("n_leaders_for_ensemble", 5),
                    vb::arg("n_estimators_for_pred_interval", 30),
                    vb::arg("max_samples_for_pred_interval", 1.0),
                    vb::arg("multistep_prediction_strategy", py::none()),
                    vb::arg("multistep_prediction_win", 1),
                    vb::arg("ensemble_type", "voting")};
    if (with_encoding) p.push_back(vb::arg("multivariate_column_encoding", false));
    p.push_back(vb::arg("store_lookback_history", false));
    p.push_back(vb::arg("n_jobs", -1));
    p.push_back(vb::arg("look_ahead_fcolumns", py::none()));
    p.push_back(vb::starstar("kwarg"));
    return p;
}

py::object preset_set_params(py::object self, py::object, py::object params) {
    mod("ZARNTimeSeriesEstimator").attr("set_params")(self, **py::dict(py::reinterpret_borrow<py::dict>(params)));
    return self;
}

void add_preset(py::module_& m, py::object base, const char* name, Preset kind, const char* doc) {
    vb::ClassBuilder b(m, name, {base});
    b.doc(doc);
    if (kind == Preset::Flatten) {
        b.init(preset_params(false),
               [](py::object self, py::object fc, py::object tc, py::object lw, py::object pw, py::object tcol,
                  py::object ito, py::object dts, py::object tet, py::object etpp, py::object dag, py::object plat,
                  py::object leaders, py::object n_est, py::object max_s, py::object strat, py::object mpw,
                  py::object ens, py::object slh, py::object n_jobs, py::object la, py::object kwarg) -> py::object {
                   build(self, Preset::Flatten, {fc,  tc,     lw,      pw,    tcol,  ito,   dts, tet, etpp,
                                                 dag, plat,   leaders, n_est, max_s, strat, mpw, ens, py::bool_(false),
                                                 slh, n_jobs, la,      kwarg});
                   return py::none();
               });
    } else {
        auto impl = [kind](py::object self, py::object fc, py::object tc, py::object lw, py::object pw, py::object tcol,
                           py::object ito, py::object dts, py::object tet, py::object etpp, py::object dag,
                           py::object plat, py::object leaders, py::object n_est, py::object max_s, py::object strat,
                           py::object mpw, py::object ens, py::object mve, py::object slh, py::object n_jobs,
                           py::object la, py::object kwarg) -> py::object {
            build(self, kind, {fc,      tc,    lw,    pw,    tcol, ito, dts, tet, etpp,   dag, plat,
                               leaders, n_est, max_s, strat, mpw,  ens, mve, slh, n_jobs, la,  kwarg});
            return py::none();
        };
        b.init(preset_params(true), impl);
    }
    const std::string fixed = name;
    b.method("set_params", {vb::arg("attr", "steps"), vb::starstar("params")}, &preset_set_params,
             "Set parameters through the forecaster's set_params; returns the estimator.  The steps are not rebuilt.")
        .method(
            "name", {}, [fixed](py::object) -> py::object { return py::str(fixed); }, "The preset's name.")
        .finish();
}

}  // namespace

void add_presets(py::module_& m, py::object base) {
    add_preset(m, base, "FlattenAutoEnsembler", Preset::Flatten,
               "Windowed forecaster with a Flatten window step and an automatic-ensemble regressor.");
    add_preset(m, base, "DifferenceFlattenAutoEnsembler", Preset::Difference,
               "Windowed forecaster with a DifferenceFlatten window step (DifferenceFlattenX with exogenous "
               "columns) and an automatic-ensemble regressor.");
    add_preset(m, base, "LocalizedFlattenAutoEnsembler", Preset::Localized,
               "Windowed forecaster with a LocalizedFlatten window step (LocalizedFlattenX with exogenous "
               "columns) and an automatic-ensemble regressor.");
}

}  // namespace velmora::lagwise_models
