// velmora.zarn.estimators.regression.auto_ensemble_regressor: EnsembleRegressor, the
// automatic ensemble that is the final step of the windowed forecasters.  It searches
// the pipelines of an estimator DAG on the windowed rows within its time budgets, ranks
// them on the newest rows, combines the best (voting or stacked) and keeps bagged copies
// of them for prediction bounds.  The search itself is in auto_ensemble_regressor_parts/
// and serves ForecastSweep too (through the module's private functions).
#include "bind/toolkit.hpp"

#include "auto_ensemble_regressor_parts/search.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace em = velmora::auto_ensemble_regressor;

namespace {
// A raw pointer rather than a static py::object, whose destructor would run at process exit, when
// the interpreter may already be gone. It is null until the last statement of the module's
// initialisation.
PyObject* ensemble_class = nullptr;  // kept for super() in __sklearn_tags__
}

PYBIND11_MODULE(auto_ensemble_regressor, m) {
    // Comes first because the search code reaches LOGGER and _REPORTED_PLATFORMS through this
    // reference. Both names must stay attributes of this module: the search looks them up under
    // exactly these spellings.
    em::this_module.set(m);
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));
    // (class name, repr(execution_platform)) pairs already reported in a log line.
    m.attr("_REPORTED_PLATFORMS") = py::set();

    vb::def(m, "_default_stages", {}, &em::default_stages,
            "The DAG searched when no stages are given: pass-through or standard scaling, then\n"
            "linear regression, ridge, k nearest neighbours or extra trees (leaves of 5 rows,\n"
            "half the features per split).");
    // The two ensemble settings and the two bagging settings are passed in rather than read from
    // the estimator, so a caller may keep them under attribute names of its own. The budgets,
    // stages, random_state and execution_platform are still read from the estimator, which must
    // therefore have them under those names.
    vb::def(
        m, "_fit_search",
        {vb::arg("estimator"), vb::arg("X"), vb::arg("y"), vb::arg("n_leaders_for_ensemble"), vb::arg("ensemble_type"),
         vb::arg("n_estimators_for_pred_interval"), vb::arg("max_samples_for_pred_interval")},
        &em::fit_search, "The search behind fit of EnsembleRegressor and ForecastSweep.");
    // The caller passes its own class because super() needs the class whose bases are to be asked;
    // the instance's type would be wrong for a subclass.
    vb::def(
        m, "_multi_output_tags", {vb::arg("cls"), vb::arg("estimator")},
        [](py::object cls, py::object est) { return em::multi_output_tags(cls, est); },
        "__sklearn_tags__ of a search class: its bases' tags, multi-output.");
    vb::def(m, "_predict", {vb::arg("estimator"), vb::arg("X")}, &em::predict,
            "The combined prediction of a fitted search.");
    // The percentile has no default here, unlike in the method of EnsembleRegressor, where it is
    // 95.
    vb::def(m, "_predict_interval", {vb::arg("estimator"), vb::arg("X"), vb::arg("percentile")}, &em::predict_interval,
            "The bagged prediction bounds of a fitted search.");

    // RegressorMixin stands before BaseEstimator, the order scikit-learn asks for: the mixin's
    // __sklearn_tags__ calls super() and adds the regressor tags to what BaseEstimator returns.
    // The constructor arguments below are not checked when an instance is made; wrong values are
    // reported by fit.
    py::object cls =
        vb::ClassBuilder(
            m, "EnsembleRegressor",
            {vb::import_attr("sklearn.base", "RegressorMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
            .doc(
                "Automatic ensemble of regression pipelines.\n\n"
                "fit(X, y) builds one scikit-learn Pipeline per path of `stages` (a list of stages, each\n"
                "a list of (name, estimator) pairs; None searches a small default DAG), in an order\n"
                "drawn with random_state.  Each pipeline is fitted on the older rows and scored by its\n"
                "mean squared error on the newest fifth of the rows (rows are taken to be in time\n"
                "order).  No pipeline starts once total_execution_time minutes have passed (the first\n"
                "always runs); a pipeline whose evaluation took longer than execution_time_per_pipeline\n"
                "minutes is not made a leader unless all did.  The n_leaders_for_ensemble best are\n"
                "refitted on every row and combined: 'voting' averages them, 'stacked' weights them by\n"
                "a non-negative linear fit on the holdout rows.  n_estimators_for_pred_interval bagged\n"
                "copies of the leaders (max_samples_for_pred_interval rows each) give the prediction\n"
                "bounds of predict_proba.  Single-output regressors are wrapped per output for\n"
                "multi-output y.  The search runs in this process whatever execution_platform names.")
            .init({vb::arg("stages", py::none()), vb::arg("total_execution_time", 2),
                   vb::arg("execution_time_per_pipeline", 1), vb::arg("execution_platform", "spark_node_random_search"),
                   vb::arg("n_leaders_for_ensemble", 1), vb::arg("n_estimators_for_pred_interval", 5),
                   vb::arg("max_samples_for_pred_interval", 1.0), vb::arg("ensemble_type", "voting"),
                   vb::arg("random_state", 42)})
            .method(
                "fit", {vb::arg("X"), vb::arg("y")},
                [](py::object self, py::object X, py::object y) {
                    // The settings are read from the instance at the time of the call, so values
                    // changed with set_params after construction take effect at the next fit.
                    return em::fit_search(self, X, y, self.attr("n_leaders_for_ensemble"), self.attr("ensemble_type"),
                                          self.attr("n_estimators_for_pred_interval"),
                                          self.attr("max_samples_for_pred_interval"));
                },
                "Search the DAG on X (rows in time order) and y, and fit the ensemble.")
            .method("predict", {vb::arg("X")}, &em::predict,
                    "The leaders' combined prediction: (n,) for a one-dimensional y, else (n, outputs).")
            .method("predict_interval", {vb::arg("X"), vb::arg("percentile", 95)}, &em::predict_interval,
                    "Bounds of the central `percentile` per cent of the bagged predictions, widened to\n"
                    "hold the point prediction: (n, 2) for one output, (outputs, n, 2) for several;\n"
                    "index 0 of the last axis is the lower bound, 1 the upper.\n"
                    "The spread of the bagged models, not a prediction interval: it holds far fewer\n"
                    "outcomes than `percentile` per cent (docs/forecasting.md measures it).")
            .method(
                "predict_proba", {vb::arg("X")},
                [](py::object self, py::object X) { return em::predict_interval(self, X, py::int_(95)); },
                "The 95 per cent bounds of predict_interval.")
            .method("__sklearn_tags__", {}, [](py::object self) { return em::multi_output_tags(ensemble_class, self); })
            .finish();
    // The extra reference belongs to the static pointer and is not given back, so the class stays
    // alive even if the module drops its name. The lambda for __sklearn_tags__ reads the pointer
    // when it is called, which needs an instance, so setting it after finish() is early enough.
    ensemble_class = cls.inc_ref().ptr();
}
