// velmora.zarn.joint_optimizers.auto.forecast_sweep: ForecastSweep, the automatic
// regression search: the search of EnsembleRegressor (whose module holds it) keeping the
// single best pipeline, with bagged copies of it for prediction bounds.
#include "bind/estimator.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::forecast_sweep {
namespace {

// Called inside the method bodies, so a helper is looked up when a method runs and not while this
// module is being imported.
py::object search(const char* name) {
    return vb::import_attr("velmora.zarn.estimators.regression.auto_ensemble_regressor", name);
}

// Null until the module's init has built the class. A raw pointer has no destructor, so nothing
// tries to drop the reference at process exit, when the interpreter may already be gone.
PyObject* sweep_class = nullptr;  // kept for super() in __sklearn_tags__

// X for a prediction: rows (checked against the names the fit saw here, where the
// caller's call is).
py::object require_rows(py::object self, py::object X) {
    // Tested before the names are compared, so None gets this message and never reaches the
    // search's helpers.
    if (X.is_none())
        vb::raise(vb::exc_ValueError(), "ForecastSweep predicts from the rows of X (windowed features); X is None");
    // The names are compared only on a fitted estimator; an unfitted one passes through here with
    // its X unchecked.
    if (vb::fitted_by_sklearn_rule(self)) vb::check_feature_names(self, X);
    // X is handed back unchanged, which lets the callers nest this check in the argument list of
    // the helper they call.
    return X;
}

}  // namespace
}  // namespace velmora::forecast_sweep

PYBIND11_MODULE(forecast_sweep, m) {
    using namespace velmora::forecast_sweep;
    // The mixin stands before BaseEstimator, as scikit-learn requires: its methods must come first
    // in the method resolution order to extend those of the base.
    py::object cls =
        vb::ClassBuilder(
            m, "ForecastSweep",
            {vb::import_attr("sklearn.base", "RegressorMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
            .doc(
                "Automatic regression search.\n\n"
                "fit(X, y) builds one scikit-learn Pipeline per path of `stages` (None: a small default\n"
                "DAG), fits each on the older rows and scores it on the newest fifth of the rows (rows\n"
                "in time order), within total_execution_time minutes overall and\n"
                "execution_time_per_pipeline minutes per pipeline, as EnsembleRegressor does; the best\n"
                "pipeline is refitted on every row.  n_estimators_for_pred_interval bagged copies of it\n"
                "give the bounds of predict_proba.  The search runs in this process whatever\n"
                "execution_platform names.")
            .init({vb::arg("stages", py::none()), vb::arg("total_execution_time", 2),
                   vb::arg("execution_time_per_pipeline", 1), vb::arg("execution_platform", "spark_node_random_search"),
                   vb::arg("n_estimators_for_pred_interval", 5), vb::arg("max_samples_for_pred_interval", 1.0),
                   vb::arg("random_state", 42)})
            .method(
                "fit", {vb::arg("X"), vb::arg("y")},
                [](py::object self, py::object X, py::object y) {
                    // The 1 is the number of pipelines kept. Both interval settings are read from
                    // self at this moment, so changing them later takes effect at the next fit.
                    return search("_fit_search")(self, X, y, 1, "voting", self.attr("n_estimators_for_pred_interval"),
                                                 self.attr("max_samples_for_pred_interval"));
                },
                "Search the DAG on X (rows in time order) and y, and refit the best pipeline.")
            .method(
                "predict", {vb::arg("X")},
                [](py::object self, py::object X) { return search("_predict")(self, require_rows(self, X)); },
                "The best pipeline's prediction: (n,) for a one-dimensional y, else (n, outputs).")
            .method(
                "predict_interval", {vb::arg("X"), vb::arg("percentile", 95)},
                [](py::object self, py::object X, py::object percentile) {
                    // percentile is on the 0 to 100 scale: 95 leaves 2.5 per cent of the bagged
                    // predictions outside on each side.
                    return search("_predict_interval")(self, require_rows(self, X), percentile);
                },
                "Bounds of the central `percentile` per cent of the bagged predictions, widened to\n"
                "hold the point prediction: (n, 2) for one output, (outputs, n, 2) for several.\n"
                "The spread of the bagged models, not a prediction interval: it holds far fewer\n"
                "outcomes than `percentile` per cent (docs/forecasting.md measures it).")
            .method(
                "predict_proba", {vb::arg("X")},
                [](py::object self, py::object X) {
                    // Goes to the helper directly, so a subclass that overrides predict_interval
                    // does not change this method. The 95 repeats the default of predict_interval;
                    // change both together to keep them in step. The result is bounds in the units
                    // of y, not probabilities.
                    return search("_predict_interval")(self, require_rows(self, X), 95);
                },
                "The 95 per cent bounds of predict_interval.")
            .method("__sklearn_tags__", {},
                    [](py::object self) { return search("_multi_output_tags")(py::handle(sweep_class), self); })
            .finish();
    // cls gives up its own reference when the init returns, so the pointer takes one more that is
    // never released. The tags method reads the pointer when called, hence setting it after
    // finish() is early enough.
    sweep_class = cls.inc_ref().ptr();
}
