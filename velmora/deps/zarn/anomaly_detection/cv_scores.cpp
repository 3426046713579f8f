// velmora.deps.zarn.anomaly_detection.cv_scores: cross-validation of anomaly models.
// cross_validate_anomaly runs scikit-learn's cross_validate with the given settings
// ("raise-deprecating" is scikit-learn's former name of "raise"; fit_params are its
// params); with return_prediction, the fitted models' predictions of their test rows are
// added under "prediction", one array per fold.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

PYBIND11_MODULE(cv_scores, m) {
    const py::object none = py::none();
    vb::def(
        m, "cross_validate_anomaly",
        {vb::arg("estimator"), vb::arg("X"), vb::arg("y", none), vb::arg("groups", none), vb::arg("scoring", none),
         vb::arg("cv", none), vb::arg("n_jobs", none), vb::arg("verbose", 0), vb::arg("fit_params", none),
         vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("return_train_score", false), vb::arg("return_estimator", false),
         vb::arg("return_prediction", false), vb::arg("error_score", "raise-deprecating")},
        [](py::object estimator, py::object X, py::object y, py::object groups, py::object scoring, py::object cv,
           py::object n_jobs, py::object verbose, py::object fit_params, py::object pre_dispatch,
           py::object return_train_score, py::object return_estimator, py::object return_prediction,
           py::object error_score) -> py::object {
            if (vb::is_text(error_score, "raise-deprecating")) error_score = py::str("raise");
            const bool predict = vb::truth(return_prediction);
            py::object result = vb::import_attr("sklearn.model_selection", "cross_validate")(
                estimator, X, "y"_a = y, "groups"_a = groups, "scoring"_a = scoring, "cv"_a = cv, "n_jobs"_a = n_jobs,
                "verbose"_a = verbose, "params"_a = fit_params, "pre_dispatch"_a = pre_dispatch,
                "return_train_score"_a = return_train_score,
                "return_estimator"_a = py::bool_(vb::truth(return_estimator) || predict), "return_indices"_a = predict,
                "error_score"_a = error_score);
            if (predict) {
                py::list predictions;
                py::object x = vb::import("numpy").attr("asarray")(X);
                py::list tests = result["indices"]["test"];
                py::list models = result["estimator"];
                for (std::size_t i = 0; i < models.size(); ++i)
                    predictions.append(models[i].attr("predict")(x.attr("__getitem__")(tests[i])));
                result["prediction"] = predictions;
                if (!vb::truth(return_estimator)) result.attr("pop")("estimator");
                result.attr("pop")("indices");
            }
            return result;
        },
        "Cross-validation scores of an anomaly model (scikit-learn's cross_validate).");
}
