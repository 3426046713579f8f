// velmora.deps.marlo_ts.toolkit.model_selection.zarn_fold_scoring: the modelling library's
// anomaly cross-validation in the block library's toolkit; every setting is handed on by
// keyword to cross_validate_score, read from the module's namespace at each call.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::zarn_fold_scoring {
vb::ModuleRef this_module;
}

PYBIND11_MODULE(zarn_fold_scoring, m) {
    using namespace velmora::zarn_fold_scoring;
    this_module.set(m);
    m.doc() = "\nBlock implementation that wraps zarn.anomaly_detection.cv_scores.cross_validate_anomaly\n";
    m.attr("cross_validate_score") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.cv_scores", "cross_validate_anomaly");
    const py::object none = py::none();
    static const char* const names[] = {"estimator",
                                        "X",
                                        "y",
                                        "groups",
                                        "scoring",
                                        "cv",
                                        "n_jobs",
                                        "verbose",
                                        "fit_params",
                                        "pre_dispatch",
                                        "return_train_score",
                                        "return_estimator",
                                        "return_prediction",
                                        "error_score"};
    vb::def(
        m, "cross_validate_anomaly",
        {vb::arg("estimator"), vb::arg("X"), vb::arg("y", none), vb::arg("groups", none), vb::arg("scoring", none),
         vb::arg("cv", none), vb::arg("n_jobs", none), vb::arg("verbose", 0), vb::arg("fit_params", none),
         vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("return_train_score", false), vb::arg("return_estimator", false),
         vb::arg("return_prediction", false), vb::arg("error_score", "raise-deprecating")},
        [](py::object a0, py::object a1, py::object a2, py::object a3, py::object a4, py::object a5, py::object a6,
           py::object a7, py::object a8, py::object a9, py::object a10, py::object a11, py::object a12,
           py::object a13) -> py::object {
            const py::object values[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
            py::dict kw;
            for (std::size_t i = 0; i < 14; ++i) kw[names[i]] = values[i];
            return this_module.get("cross_validate_score")(**kw);
        });
}
