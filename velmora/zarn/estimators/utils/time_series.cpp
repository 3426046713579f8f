// velmora.zarn.estimators.utils.time_series: what the windowed regression forecasters
// import from one place: the final regressor step built from a regressor type and a DAG
// granularity (prepare_regressor), the estimator check, and the job-count and lookback
// rules shared with the lookback statistics.
#include <string>

#include "bind/lookback.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::time_series {

// Builds the last step of a forecasting pipeline from two names: a regressor type, which picks a
// class, and a granularity, which picks a DAG. Module initialisation binds the classes, the
// ready-made DAGs and the list of accepted estimator types as module attributes, and the functions
// read them back through `this_module` when called. That handle must therefore be set before any
// of them runs. Builder functions are the exception, imported only when their granularity is
// chosen. The lookback and job-count helpers pass straight through to the shared bind code.
vb::ModuleRef this_module;

namespace {

constexpr const char* kDagModule = "velmora.zarn.joint_optimizers.utils.fitter_menu";

// The granularity table, in the order the names are tested: each name hands the
// regressor a module-level DAG value (bound at import), the result of a builder
// imported when the name is chosen (with the job count as its one argument where
// `takes_jobs`), or, for "default", no DAG at all.
struct Granularity {
    const char* name;
    // Must also appear in kSharedDags, since prepare_regressor reads it as an attribute of this
    // module.
    const char* value;
    // Tested before `value`, so a row that set both would use the builder; no row does.
    const char* builder;
    bool takes_jobs;
};
// A new row needs either a value or a builder; with neither, as in "default", no `stages` argument
// is passed and the regressor's own default applies.
constexpr Granularity kGranularities[] = {
    {"default", nullptr, nullptr, false},
    {"tiny", "tiny_reg_dag", nullptr, false},
    {"flat", nullptr, "get_flat_dag", false},
    {"multioutput_tiny", nullptr, "get_multi_output_tiny_dag", true},
    {"multioutput_flat", nullptr, "get_multi_output_flat_dag", true},
    {"optimised_multioutput_flat", nullptr, "get_optimised_multi_output_flat_dag", true},
    {"regression_chain_flat", "regression_chain_flat_dag", nullptr, false},
    {"regression_chain_tiny", "regression_chain_tiny_dag", nullptr, false},
    {"MIMO_flat", "mimo_flat_dag", nullptr, false},
    {"MINO_complete_flat", "complete_mino_flat_dag", nullptr, false},
    {"multi_xgboost", nullptr, "get_xgboost_multi_dag", true},
    {"multi_lgbm", nullptr, "get_lgbm_multi_dag", true},
    {"xgboost", "xgb_dag", nullptr, false},
    {"lgbm", "lgbm_dag", nullptr, false},
};

// Covers each non-null `value` in kGranularities; a name left out here would not be bound at
// import and its granularity could not be resolved.
constexpr const char* kSharedDags[] = {"tiny_reg_dag",  "regression_chain_flat_dag", "regression_chain_tiny_dag",
                                       "mimo_flat_dag", "complete_mino_flat_dag",    "xgb_dag",
                                       "lgbm_dag"};

// A catalogue error raised with one value inserted as its text: the catalogue drops None
// values, which would leave the placeholder unfilled and fail with a formatting error.
[[noreturn]] void raise_with_value(const char* id, py::handle value) {
    vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, id, py::make_tuple(vb::str_of(value))));
}

// The regressor type is checked before the granularity, so a call with both wrong reports
// VELMORA0036E, not VELMORA0037E.
py::object prepare_regressor(py::object dag_granularity, py::object total_execution_time,
                             py::object execution_time_per_pipeline, py::object r_type, py::object execution_platform,
                             py::object n_leaders_for_ensemble, py::object n_estimators_for_pred_interval,
                             py::object max_samples_for_pred_interval, py::object ensemble_type, py::object n_jobs) {
    // Only zero is replaced; -1 and other counts reach the builder as given. "multi_lgbm" with
    // n_jobs 0 calls get_lgbm_multi_dag(1), while "flat" ignores the count.
    if (vb::eq(n_jobs, py::int_(0))) n_jobs = py::int_(1);

    py::dict options;
    options["total_execution_time"] = total_execution_time;
    options["execution_time_per_pipeline"] = execution_time_per_pipeline;
    options["execution_platform"] = execution_platform;

    py::dict regressors;
    regressors["AutoRegressor"] = this_module.get("ForecastSweep");
    regressors["AutoEnsemble"] = this_module.get("EnsembleRegressor");

    // Checked here so that the lookup by r_type further down cannot miss its key.
    if (!vb::contains(regressors, r_type)) raise_with_value("VELMORA0036E", r_type);
    // For "AutoRegressor" these four arguments are dropped without an error, whatever the caller
    // passed.
    if (vb::eq(r_type, py::str("AutoEnsemble"))) {
        options["n_leaders_for_ensemble"] = n_leaders_for_ensemble;
        options["n_estimators_for_pred_interval"] = n_estimators_for_pred_interval;
        options["max_samples_for_pred_interval"] = max_samples_for_pred_interval;
        options["ensemble_type"] = ensemble_type;
    }

    for (const Granularity& g : kGranularities) {
        if (!vb::eq(dag_granularity, py::str(g.name))) continue;
        py::dict kwargs;
        if (g.builder != nullptr) {
            py::object builder = vb::import_from(kDagModule, g.builder);
            kwargs["stages"] = g.takes_jobs ? builder(n_jobs) : builder();
        } else if (g.value != nullptr) {
            // The module-level DAG itself, shared by every regressor built with it.
            kwargs["stages"] = this_module.get(g.value);
        }
        // No option is called `stages`, so this merge cannot overwrite the DAG chosen above.
        for (auto item : options) kwargs[item.first] = item.second;
        py::object regressor = regressors[r_type](**kwargs);
        return py::make_tuple(r_type, regressor);
    }
    // Reached only when no row's name equals dag_granularity, as each match returns from inside
    // the loop.
    vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, "VELMORA0037E"));
}

py::object check_object_is_estimator(py::object model) {
    // The list is read from the module on each call, so a type appended to it later is accepted
    // too; an empty list gives False.
    for (py::handle cls : py::iter(this_module.get("MODEL_TYPES_SUPPORTED_AS_ESTIMATOR"))) {
        const int r = PyObject_IsInstance(model.ptr(), cls.ptr());
        // A negative result means the instance check itself raised; the pending Python exception
        // is passed on instead of being taken for "not an instance".
        if (r < 0) throw py::error_already_set();
        if (r == 1) return py::bool_(true);
    }
    return py::bool_(false);
}

}  // namespace

}  // namespace velmora::time_series

PYBIND11_MODULE(time_series, m) {
    using namespace velmora::time_series;
    this_module.set(m);
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("cpu_count") = vb::import_attr("multiprocessing", "cpu_count");
    m.attr("ForecastSweep") = vb::import_from("velmora.zarn.joint_optimizers.auto.forecast_sweep", "ForecastSweep");
    m.attr("EnsembleRegressor") =
        vb::import_from("velmora.zarn.estimators.regression.auto_ensemble_regressor", "EnsembleRegressor");
    // Bound once at import, so a DAG changed in place is seen by later regressors of the same
    // granularity.
    for (const char* name : kSharedDags) m.attr(name) = vb::import_from(kDagModule, name);
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");

    py::list supported;
    // BaseEstimator is the sole entry, so an object that merely has fit and predict without
    // inheriting from it is refused.
    supported.append(m.attr("BaseEstimator"));
    m.attr("MODEL_TYPES_SUPPORTED_AS_ESTIMATOR") = supported;

    vb::def(m, "prepare_regressor",
            {vb::arg("dag_granularity"), vb::arg("total_execution_time"), vb::arg("execution_time_per_pipeline"),
             vb::arg("r_type"), vb::arg("execution_platform", "spark_node_random_search"),
             vb::arg("n_leaders_for_ensemble", 1), vb::arg("n_estimators_for_pred_interval", 5),
             vb::arg("max_samples_for_pred_interval", 1.0), vb::arg("ensemble_type", "voting"), vb::arg("n_jobs", -1)},
            &prepare_regressor,
            "The final regressor step of a windowed forecaster: (r_type, regressor), the regressor an "
            "'AutoRegressor' (ForecastSweep) or 'AutoEnsemble' (EnsembleRegressor) over the DAG that "
            "dag_granularity names, with the time budgets and platform (and, for 'AutoEnsemble', the ensemble "
            "options).");
    vb::def(m, "check_object_is_estimator", {vb::arg("model")}, &check_object_is_estimator,
            "Whether model is an instance of one of MODEL_TYPES_SUPPORTED_AS_ESTIMATOR.");
    // For example, [1, [2, 5], 4] gives 6: the inner list counts as 5 + 1, more than either plain
    // entry.
    vb::def(
        m, "get_max_lookback", {vb::arg("lookback_win")},
        [](py::object lookback_win) { return vb::max_lookback(lookback_win); },
        "The largest lookback a lookback specification implies: a non-list unchanged; for a list, the "
        "largest entry, a list entry counting as its largest lag plus one (-1 for an empty list).");
    // With 8 processors, n_jobs -1 and no_outputs 3, the count is 7, capped to 3. The default
    // no_outputs of 1 caps the result at 1, so callers wanting parallel work must pass their
    // number of outputs.
    vb::def(
        m, "get_optimized_n_jobs", {vb::arg("n_jobs", -1), vb::arg("no_outputs", 1)},
        [](py::object n_jobs, py::object no_outputs) {
            return vb::optimized_n_jobs(n_jobs, no_outputs, this_module.get("cpu_count"));
        },
        "The worker count to use: -1 is the processor count less one, counts below 1 are 1, and the "
        "result is capped by no_outputs.");
}
