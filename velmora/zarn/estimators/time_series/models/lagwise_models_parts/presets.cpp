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

// The outputs the worker count is capped by: targets x horizon for Flatten, the horizon
// for the others.
py::object outputs_of(Preset kind, py::handle target_columns, py::handle pred_win) {
    if (kind != Preset::Flatten) return py::reinterpret_borrow<py::object>(pred_win);
    return vb::steal_result(PyNumber_Multiply(py::int_(py::len(target_columns)).ptr(), pred_win.ptr()));
}

// Very wide, very long forecasts get twice the time (Flatten only).
bool doubles_budgets(Preset kind, py::handle target_columns, py::handle pred_win) {
    return kind == Preset::Flatten && py::len(target_columns) > 19 && vb::ge(pred_win, py::int_(100));
}

void build(py::object self, Preset kind, PresetArgs a) {
    vb::refuse_unknown_keywords(self, a.kwarg, {"estimator"});
    // The positions are read several times below (the worker count, the window step, the
    // forecaster): a one-shot iterator as the list it yields.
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

    py::object outputs = outputs_of(kind, a.target_columns, a.pred_win);
    py::object n_jobs = mod("get_optimized_n_jobs")(py::arg("n_jobs") = a.n_jobs, py::arg("no_outputs") = outputs);
    self.attr("n_jobs") = n_jobs;

    // Very wide, very long forecasts get twice the time.  The caller's budgets stay in
    // the parameters (a copy rebuilt from get_params does not double them again); the
    // doubled ones go to the regressor.
    py::object total = a.total_execution_time, per_pipeline = a.execution_time_per_pipeline;
    if (doubles_budgets(kind, a.target_columns, a.pred_win)) {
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

// The preset's settings its regressor step was built from, and the regressor parameter
// each becomes (the granularity and the worker count choose the regressor's DAG).
struct HandedSetting {
    const char* own;
    const char* regressor;
};
constexpr HandedSetting kHanded[] = {{"total_execution_time", "total_execution_time"},
                                     {"execution_time_per_pipeline", "execution_time_per_pipeline"},
                                     {"execution_platform", "execution_platform"},
                                     {"n_leaders_for_ensemble", "n_leaders_for_ensemble"},
                                     {"n_estimators_for_pred_interval", "n_estimators_for_pred_interval"},
                                     {"max_samples_for_pred_interval", "max_samples_for_pred_interval"},
                                     {"ensemble_type", "ensemble_type"},
                                     {"dag_granularity", "stages"},
                                     {"n_jobs", "stages"}};

// The regressor step the preset holds ("AutoEnsemble", the last step) once `params` are
// stored (the steps they give, if any, else its own), or None where the steps are others.
py::object held_regressor(py::handle self, const py::dict& params) {
    py::object steps = params.contains("steps") ? py::object(params["steps"]) : vb::getattr(self, "steps", py::none());
    if (steps.is_none() || py::len(steps) == 0) return py::none();
    py::object last = steps[py::int_(-1)];
    if (!vb::eq(last[py::int_(0)], py::str("AutoEnsemble"))) return py::none();
    return last[py::int_(1)];
}

// set_params stores the settings as the forecaster's does (no key refused, no step rebuilt)
// and hands the regressor step the options the constructor would have built it with from
// the new values, through the regressor's own set_params: a setting acts alike given to
// the constructor, to set_params, to clone or to a grid.
py::object preset_set_params(Preset kind, py::object self, py::object params_obj) {
    py::dict params = py::reinterpret_borrow<py::dict>(params_obj);
    // The targets size the worker count below and are stored: a one-shot iterator as the
    // list it yields, read once.
    if (params.contains("target_columns"))
        params["target_columns"] = vb::positions_read_once(params["target_columns"]);
    bool regressor_touched = false, budgets_touched = false;
    for (const HandedSetting& h : kHanded) regressor_touched = regressor_touched || params.contains(h.own);
    // The horizon and the targets size the worker count and the doubling rule.
    for (const char* shape : {"pred_win", "target_columns"})
        if (params.contains(shape)) regressor_touched = budgets_touched = true;
    py::object regressor = regressor_touched ? held_regressor(self, params) : py::none();

    py::dict handed;
    if (!regressor.is_none()) {
        auto now = [&](const char* name) -> py::object {
            return params.contains(name) ? py::object(params[name]) : py::object(self.attr(name));
        };
        py::object target_columns = now("target_columns"), pred_win = now("pred_win");
        py::object n_jobs = mod("get_optimized_n_jobs")(py::arg("n_jobs") = now("n_jobs"),
                                                        py::arg("no_outputs") = outputs_of(kind, target_columns, pred_win));
        py::object total = now("total_execution_time"), per_pipeline = now("execution_time_per_pipeline");
        if (doubles_budgets(kind, target_columns, pred_win)) {
            per_pipeline = twice(per_pipeline);
            total = twice(total);
        }
        // Built the constructor's way, before anything is stored: a granularity outside
        // the table is refused as the constructor refuses it.
        py::object fresh =
            mod("prepare_regressor")(py::arg("dag_granularity") = now("dag_granularity"),
                                     py::arg("total_execution_time") = total,
                                     py::arg("execution_time_per_pipeline") = per_pipeline,
                                     py::arg("r_type") = "AutoEnsemble",
                                     py::arg("execution_platform") = now("execution_platform"),
                                     py::arg("n_leaders_for_ensemble") = now("n_leaders_for_ensemble"),
                                     py::arg("n_estimators_for_pred_interval") = now("n_estimators_for_pred_interval"),
                                     py::arg("max_samples_for_pred_interval") = now("max_samples_for_pred_interval"),
                                     py::arg("ensemble_type") = now("ensemble_type"), py::arg("n_jobs") = n_jobs)[py::int_(1)];
        py::dict fresh_params = fresh.attr("get_params")(py::arg("deep") = false);
        py::object accepted = regressor.attr("get_params")(py::arg("deep") = false);
        for (const HandedSetting& h : kHanded) {
            const bool given = params.contains(h.own) ||
                               (budgets_touched && std::string(h.own).find("execution_time") != std::string::npos);
            if (given && fresh_params.contains(h.regressor) && vb::contains(accepted, py::str(h.regressor)))
                handed[h.regressor] = fresh_params[h.regressor];
        }
        if (params.contains("n_jobs")) params["n_jobs"] = n_jobs;  // kept resolved, as constructed
    }
    mod("ZARNTimeSeriesEstimator").attr("set_params")(self, **params);
    // Steps given in the same call are stored as a copy: the settings go to the regressor
    // the preset holds now, never to the steps the caller passed or those it held before.
    py::object held = py::len(handed) > 0 ? held_regressor(self, py::dict()) : py::none();
    if (!held.is_none()) held.attr("set_params")(**handed);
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
    b.method(
         "set_params", {vb::arg("attr", "steps"), vb::starstar("params")},
         [kind](py::object self, py::object, py::object params) { return preset_set_params(kind, self, params); },
         "Set parameters through the forecaster's set_params; returns the estimator.  The steps are not rebuilt: "
         "the search settings reach the regressor step through its own set_params, as the constructor gives "
         "them.")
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
